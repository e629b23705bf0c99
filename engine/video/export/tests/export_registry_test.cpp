/*
 * Checks the process-wide registry through which one side offers a video export by name and
 * another takes it. A registered driver waits under its name until a take, a forget or its start
 * deadline removes it, while a refusal leaves a text for the taker in its place. Tracking is a
 * separate record that serves progress by name, live from the driver or from a published snapshot.
 * Since the tests share this state, each uses names of its own.
 */
#include "engine/video/export/registry/export_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/video/export/mp4/mp4_sink.h"

namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
using namespace std::chrono_literals;

namespace {

// The driver gets neither description nor sink, as these tests never launch it. The default
// deadline of 60 s keeps it from expiring in the middle of a test.
std::shared_ptr<video::ExportDriver> makeDriver(int startTimeoutMs = 60000) {
  video::ExportDriver::Options options;
  options.workerStartTimeoutMs = startTimeoutMs;
  return std::make_shared<video::ExportDriver>(std::move(options));
}

TEST(ExportRegistry, APendingExportIsTakenOnceAndAttached) {
  auto driver = makeDriver();
  video::registerExport("take-once", driver);
  EXPECT_EQ(video::takeExport("take-nothing", 0), nullptr);
  const auto taken = video::takeExport("take-once", 0);
  EXPECT_EQ(taken, driver);
  EXPECT_EQ(video::takeExport("take-once", 0), nullptr);
  // Attached: the start deadline no longer applies.
  EXPECT_FALSE(driver->expireUnstarted());
}

TEST(ExportRegistry, RegisteringTwiceKeepsTheSecondAndForgettingDropsIt) {
  auto first = makeDriver();
  auto second = makeDriver();
  video::registerExport("twice", first);
  video::registerExport("twice", second);
  // Only the local pointer is left, so the second registration released the registry's hold on the
  // first driver.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(video::takeExport("twice", 0), second);
  video::registerExport("forgotten", first);
  video::forgetExport("forgotten");
  EXPECT_EQ(video::takeExport("forgotten", 0), nullptr);
}

TEST(ExportRegistry, AWaitingTakeIsWokenByTheRegistration) {
  auto driver = makeDriver();
  // The registration comes about 50 ms into a wait of up to 5000 ms, so the take normally begins
  // before the name exists.
  std::thread late([driver] {
    std::this_thread::sleep_for(50ms);
    video::registerExport("late", driver);
  });
  EXPECT_EQ(video::takeExport("late", 5000), driver);
  late.join();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(video::takeExport("never", 100), nullptr);
  // Allows 10 ms less than the 100 ms asked for, so that timer rounding does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);
}

TEST(ExportRegistry, ARefusalIsConsumedByTheFirstTakeThatSeesIt) {
  video::refuseExport("refused", "the video: video.width: missing");
  // Refusals under one name queue up rather than overwrite: the takes below get them oldest first,
  // one each.
  video::refuseExport("refused", "a second refusal");
  std::string refusal;
  EXPECT_EQ(video::takeExport("refused", 0, &refusal), nullptr);
  EXPECT_EQ(refusal, "the video: video.width: missing");
  EXPECT_EQ(video::takeExport("refused", 0, &refusal), nullptr);
  EXPECT_EQ(refusal, "a second refusal");
  // Emptied because it still holds the second refusal, which would hide whether the last take
  // wrote a text.
  refusal.clear();
  EXPECT_EQ(video::takeExport("refused", 50, &refusal), nullptr);
  EXPECT_EQ(refusal, "");
}

TEST(ExportRegistry, ATrackedExportRunsWithoutJavaScript) {
  auto driver = makeDriver();
  video::registerExport("both", driver);
  video::trackExport("both", driver);
  bool native = false;
  // For a name both registered and tracked, the take hands out no driver but sets the native flag,
  // and the export stays registered.
  EXPECT_EQ(video::takeExport("both", 0, nullptr, &native), nullptr);
  EXPECT_TRUE(native);
  // The two owners are this test and the pending registration; tracking adds no ownership.
  EXPECT_EQ(driver.use_count(), 2);  // still pending
  video::forgetExport("both");

  // Live progress while the export lives, the published snapshot after.
  auto running = makeDriver();
  video::trackExport("running", running);
  running->addToProgress([](video::ExportProgress& progress) { progress.framesDrawn = 12; });
  EXPECT_EQ(video::progressOf("running")->framesDrawn, 12);
  video::ExportProgress final;
  final.framesDrawn = 99;
  video::publishProgress("running", final);
  // Drops the last owner, so progress moves from the live 12 to the published 99.
  running.reset();
  EXPECT_EQ(video::progressOf("running")->framesDrawn, 99);

  // An export in another process is tracked without a driver.
  video::trackExport("helper", nullptr);
  EXPECT_FALSE(video::progressOf("helper").has_value());
  video::publishProgress("helper", final);
  EXPECT_EQ(video::progressOf("helper")->framesDrawn, 99);

  video::registerExport("only-registered", makeDriver());
  // A snapshot is kept only for a tracked name; registering alone is not enough.
  video::publishProgress("only-registered", final);
  EXPECT_FALSE(video::progressOf("only-registered").has_value());
  video::forgetExport("only-registered");
}

TEST(ExportRegistry, OnlySixteenTrackedExportsAreKept) {
  video::ExportProgress progress;
  progress.blocksDone = 5;
  video::trackExport("oldest", nullptr);
  video::publishProgress("oldest", progress);
  // With "oldest" this makes 17 entries, one over the limit, so the oldest goes and takes its
  // snapshot along.
  for (int i = 0; i < 16; ++i) video::trackExport("newer-" + std::to_string(i), nullptr);
  EXPECT_FALSE(video::progressOf("oldest").has_value());
  EXPECT_FALSE(video::progressOf("newer-0").has_value());  // tracked, nothing published
  // Two entries under one name: dropping the older drops the name's snapshot.
  video::trackExport("shared", nullptr);
  video::trackExport("shared", nullptr);
  video::publishProgress("shared", progress);
  // Two "shared" entries and 15 fillers make 17, so only the first "shared" entry is dropped. The
  // second is still tracked, yet the snapshot is gone.
  for (int i = 0; i < 15; ++i) video::trackExport("filler-" + std::to_string(i), nullptr);
  EXPECT_FALSE(video::progressOf("shared").has_value());
}

// An export that nothing takes is ended at its start deadline: its temporary file goes and the
// refusal tells why.
TEST(ExportRegistry, AnUntakenExportExpiresAtItsStartDeadline) {
  fixtures::TempFolder folder;
  video::Mp4SinkSettings settings;
  settings.output = folder.file("never.mp4");
  settings.encoder.width = 64;
  settings.encoder.height = 64;
  std::string error;
  video::ExportDriver::Options options;
  options.sink = video::makeMp4Sink(settings, error);
  ASSERT_NE(options.sink, nullptr) << error;
  options.workerStartTimeoutMs = 200;
  auto driver = std::make_shared<video::ExportDriver>(std::move(options));
  video::registerExport("expiring", driver);
  EXPECT_TRUE(std::filesystem::exists(folder.file(".never.mp4.partial")));
  // Leaves 300 ms beyond the 200 ms deadline. The file is checked before any take, which shows
  // that the expiry needs no caller to set it off.
  std::this_thread::sleep_for(500ms);  // nobody comes for it
  EXPECT_FALSE(std::filesystem::exists(folder.file(".never.mp4.partial")));
  std::string refusal;
  EXPECT_EQ(video::takeExport("expiring", 0, &refusal), nullptr);
  EXPECT_EQ(refusal, "the video worker did not start");
  EXPECT_FALSE(std::filesystem::exists(folder.file(".never.mp4.partial")));
  EXPECT_FALSE(driver->waitFinished(error));
  EXPECT_EQ(error, "the video worker did not start");
  EXPECT_EQ(driver->failedStage(), video::ExportDriver::kStageWorker);
  EXPECT_EQ(driver.use_count(), 1);  // the registry let go of it
}

}  // namespace
