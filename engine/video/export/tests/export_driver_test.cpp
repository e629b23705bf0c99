/*
 * Exercises ExportDriver from both of its sides, with a sink that counts calls in place of a real
 * output. Audio goes in through pushAudio, waits in a queue of two blocks and is taken out by
 * takeAudio, with the test playing the planner. Other tests launch an export or record its end
 * directly, then check the error text, the failed stage and that the sink was abandoned. The
 * CallerThreadWork tests cover calls that the export thread hands to another thread, which runs
 * them in runCallerTasks; without that pumping they wait until the stall timeout.
 */
#include "engine/video/export/driver/export_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/gl/tests/test_context.h"

namespace video = tessaro::audio_engine::video;
using namespace std::chrono_literals;

namespace {

// Counts what reaches it; fails writes on request.
class CountingSink : public video::FrameSink {
 public:
  // The counter belongs to the fixture and not to the sink, so a test reads it without depending
  // on how long the driver keeps the sink.
  explicit CountingSink(std::atomic<int>& abandons) : abandons_(abandons) {}
  bool writeAudio(const float*, std::size_t frames, std::string& error) override {
    // Frames are counted even when the write is then refused, so the count tells whether the call
    // arrived, not whether it succeeded.
    audioFrames += frames;
    if (!failure.empty()) error = failure;
    return failure.empty();
  }
  bool writeVideo(const video::VideoFrameView&, std::string&) override { return true; }
  bool takesNv12() override { return true; }
  bool finish(std::string&) override {
    ++finishes;
    return true;
  }
  void abandon() override { ++abandons_; }

  std::size_t audioFrames = 0;
  int finishes = 0;
  std::string failure;

 private:
  std::atomic<int>& abandons_;
};

// One record over the whole of one track, so that every frame has something to draw.
video::ExportSpec drawableSpec() {
  video::ExportSpec spec;
  spec.settings.resize(1);
  spec.settings[0].key = "a";
  spec.settings[0].background = "color";
  spec.tracks.resize(1);
  spec.timeline = {{0, "a"}};
  return spec;
}

struct Driver {
  // The defaults are long enough not to end a test by themselves; a test of one deadline passes a
  // short value for it.
  explicit Driver(int startTimeoutMs = 30000, int stallTimeoutMs = 15000, int audioTimeoutMs = 600000) {
    video::ExportDriver::Options options;
    options.spec = drawableSpec();
    auto counting = std::make_unique<CountingSink>(abandons);
    // Taken before the move, since the driver owns the sink afterwards.
    sink = counting.get();
    options.sink = std::move(counting);
    // Two blocks fit, so the third push is the one that has to wait.
    options.maxQueuedBlocks = 2;
    options.workerStartTimeoutMs = startTimeoutMs;
    options.stallTimeoutMs = stallTimeoutMs;
    options.audioTimeoutMs = audioTimeoutMs;
    options.sampleRate = 48000;
    driver = std::make_unique<video::ExportDriver>(std::move(options));
  }
  // Declared before the driver and so destroyed after it: the sink inside the driver holds a
  // reference to this counter.
  std::atomic<int> abandons{0};
  CountingSink* sink = nullptr;
  std::unique_ptr<video::ExportDriver> driver;
};

// 64 stereo frames, which is 128 interleaved samples. Pushes of 32 or 16 frames use its beginning.
const std::vector<float> kBlock(2 * 64, 0.5f);

TEST(ExportDriver, AudioWaitsForALaunchUntilTheStartDeadline) {
  Driver fixture(300);
  video::ExportDriver& driver = *fixture.driver;
  EXPECT_TRUE(driver.pushAudio(kBlock.data(), 64));
  EXPECT_TRUE(driver.pushAudio(kBlock.data(), 64));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(driver.pushAudio(kBlock.data(), 64));  // the queue is full and nothing takes the export
  // The clock starts after the driver was built and two blocks were pushed, so the bound is 100 ms
  // below the 300 ms deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  std::string error;
  // Nothing was ever launched, yet this returns: the missed deadline itself ended the export.
  EXPECT_FALSE(driver.waitFinished(error));
  EXPECT_EQ(error, "the video worker did not start");
  EXPECT_EQ(driver.failedStage(), video::ExportDriver::kStageWorker);
  EXPECT_TRUE(driver.cancelled());
  EXPECT_EQ(fixture.abandons, 1);
  EXPECT_FALSE(driver.pushAudio(kBlock.data(), 64));
}

TEST(ExportDriver, AStoppedExportTakesNoAudio) {
  Driver cancelled;
  cancelled.driver->cancel();
  EXPECT_FALSE(cancelled.driver->pushAudio(kBlock.data(), 64));
  Driver finished;
  // Records a successful end without launching anything; stage 0 means that no stage failed.
  finished.driver->recordEnd(true, "", 0);
  EXPECT_FALSE(finished.driver->pushAudio(kBlock.data(), 64));
  // Starts with old text to show that a successful wait clears it.
  std::string error = "stale";
  EXPECT_TRUE(finished.driver->waitFinished(error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(finished.driver->failedStage(), 0);
}

// What the encoder cannot take never reaches it: samples that are not numbers become silence, with
// one log line for the export, and levels past full scale are clipped.
TEST(ExportDriver, PushedAudioIsMadeEncodableAndItsFaultLoggedOnce) {
  Driver fixture;
  // Marks the export as taken up without a launch, so the test can act as the planner and call
  // takeAudio itself.
  fixture.driver->markAttached();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> wild = {nan, -inf, inf, 1e10f, -1e10f, 0.25f, -1.0f, 1.5f};
  testing::internal::CaptureStderr();
  // The eight values make four stereo frames. Both pushes carry the same faults, and together they
  // just fill the queue, so neither waits.
  ASSERT_TRUE(fixture.driver->pushAudio(wild.data(), 4));
  ASSERT_TRUE(fixture.driver->pushAudio(wild.data(), 4));
  const std::string printed = testing::internal::GetCapturedStderr();
  video::AudioBlock block;
  bool ended = false;
  std::string error;
  ASSERT_TRUE(fixture.driver->takeAudio(block, ended, error));
  // Infinities become silence like NaN and are not clipped to full scale; 1e10 and 1.5 are finite
  // and become 1, while -1 and 0.25 pass unchanged.
  EXPECT_EQ(block.samples, (std::vector<float>{0, 0, 0, 1, -1, 0.25f, -1, 1}));
  const std::string line =
      "[audio-engine] warning: video export: the audio holds samples that are not finite numbers; they are written "
      "as silence";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  // The first and the last match are at the same place, so the line occurs once although two
  // blocks had the fault.
  EXPECT_EQ(printed.find(line), printed.rfind(line)) << "logged once";
}

TEST(ExportDriver, AFullQueueWaitsForThePlannerAndBlocksCarryTheirBeat) {
  Driver fixture;
  video::ExportDriver& driver = *fixture.driver;
  driver.markAttached();
  driver.setBeat(4.5);
  ASSERT_TRUE(driver.pushAudio(kBlock.data(), 64));
  // A block keeps the beat that was set when it was pushed: the first one, already queued, stays
  // at 4.5.
  driver.setBeat(5.0);
  ASSERT_TRUE(driver.pushAudio(kBlock.data(), 32));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    pushed = driver.pushAudio(kBlock.data(), 16);
  });
  // Gives the third push time to reach its wait; the queue already holds its two blocks.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  video::AudioBlock block;
  bool ended = false;
  std::string error;
  // Taking one block makes the room that lets the producer's push return, so the join below can't
  // come earlier.
  ASSERT_TRUE(driver.takeAudio(block, ended, error));
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_FALSE(ended);
  EXPECT_EQ(block.beat, 4.5);
  EXPECT_EQ(block.samples.size(), 128u);
  ASSERT_TRUE(driver.takeAudio(block, ended, error));
  EXPECT_EQ(block.beat, 5.0);
  EXPECT_EQ(block.samples.size(), 64u);
  ASSERT_TRUE(driver.takeAudio(block, ended, error));
  EXPECT_EQ(block.samples.size(), 32u);
  // The end is no failure: with the queue empty, takeAudio still returns true and reports it
  // through ended.
  driver.endAudio();
  ASSERT_TRUE(driver.takeAudio(block, ended, error));
  EXPECT_TRUE(ended);
}

TEST(ExportDriver, ThePlannerGivesUpWithoutAudioOrWhenCancelled) {
  // An audio timeout of 0 ms makes the first wait on the empty queue expire at once; the message
  // gives the limit in seconds.
  Driver fixture(30000, 15000, 0);
  video::AudioBlock block;
  bool ended = false;
  std::string error;
  EXPECT_FALSE(fixture.driver->takeAudio(block, ended, error));
  EXPECT_EQ(error, "the engine sent no audio for 0 s");
  // The cancel at 50 ms comes long before the 2500 ms limit, so the wait ends by the cancel and
  // not by the timeout.
  Driver slow(30000, 15000, 2500);
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    slow.driver->cancel();
  });
  error = "untouched";
  EXPECT_FALSE(slow.driver->takeAudio(block, ended, error));
  canceller.join();
  // A cancel adds no text of its own here; callers turn it into words with explainFailure.
  EXPECT_EQ(error, "untouched");
}

TEST(ExportDriver, AbortBeforeTheLaunchNamesTheStage) {
  Driver worker;
  worker.driver->abort("the page went away");
  std::string error;
  EXPECT_FALSE(worker.driver->waitFinished(error));
  EXPECT_EQ(error, "the page went away");
  EXPECT_EQ(worker.driver->failedStage(), video::ExportDriver::kStageWorker);
  EXPECT_EQ(worker.abandons, 1);

  // A GL context that could not be made: a libGLESv2 that is no library.
  video::testing::TempFolder folder;
  // The temporary stream closes at the end of the statement, so the file is fully written before
  // anything tries to load it.
  std::ofstream(folder.path() / "libGLESv2.so.2") << "not a library";
  std::ofstream(folder.path() / "libEGL.so.1") << "not a library";
  video::ExportDriver::Options options;
  options.angleDirectory = folder.path();
  video::ExportDriver gl(std::move(options));
  // The failed attempt is remembered: the abort that follows is put down to the GL stage, where
  // the driver above, which never tried a context, names the worker.
  EXPECT_EQ(gl.ensureContext(error), nullptr);
  EXPECT_EQ(error.rfind("can't load ", 0), 0u) << error;
  gl.abort("no GL");
  EXPECT_EQ(gl.failedStage(), video::ExportDriver::kStageGl);

  Driver finished;
  finished.driver->recordEnd(true, "", 0);
  // The recorded success stands against a late abort, but cancelled() still becomes true.
  finished.driver->abort("too late");
  EXPECT_TRUE(finished.driver->waitFinished(error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(finished.driver->cancelled());
}

TEST(ExportDriver, StageNamesAndTheNeedForJavaScript) {
  EXPECT_EQ(video::ExportDriver::stageName(1), "gl");
  EXPECT_EQ(video::ExportDriver::stageName(2), "encoder");
  EXPECT_EQ(video::ExportDriver::stageName(3), "worker");
  EXPECT_EQ(video::ExportDriver::stageName(4), "readback");
  // Zero means no stage, and it gives an empty name just as a number outside the known range does.
  EXPECT_EQ(video::ExportDriver::stageName(0), "");
  EXPECT_EQ(video::ExportDriver::stageName(7), "");

  video::ExportSpec spec;
  spec.settings.resize(2);
  spec.settings[0].background = "color";
  EXPECT_FALSE(video::ExportDriver::needsJsWorker(spec));
  spec.settings[1].background = "animation";
  EXPECT_TRUE(video::ExportDriver::needsJsWorker(spec));
  // The second setting stays an animation to the end of the test, so this flag must remain set for
  // the last check to be false.
  spec.butterchurnNative = true;
  EXPECT_FALSE(video::ExportDriver::needsJsWorker(spec));
  spec.settings[0].background = "shadertoy";
  EXPECT_TRUE(video::ExportDriver::needsJsWorker(spec));
  // With shader assets present as well, both backgrounds can be drawn without JavaScript.
  spec.assets.shadertoy.emplace();
  EXPECT_FALSE(video::ExportDriver::needsJsWorker(spec));
}

TEST(ExportDriver, ALaunchedExportWithoutASinkEndsAtOnce) {
  video::ExportDriver driver(video::ExportDriver::Options{});
  std::promise<std::pair<bool, std::string>> done;
  // A promise can be set once and throws on a second try, so the end callback must come a single
  // time.
  driver.launch({}, [&](bool ok, const std::string& error) { done.set_value({ok, error}); });
  const auto [ok, error] = done.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "no frame sink");
  std::string text;
  EXPECT_FALSE(driver.waitFinished(text));
  EXPECT_EQ(text, "no frame sink");
  EXPECT_EQ(driver.failedStage(), 0);
}

TEST(ExportDriver, ALaunchWhoseContextFailsEndsAtTheGlStage) {
  video::testing::TempFolder folder;
  std::ofstream(folder.path() / "libGLESv2.so.2") << "not a library";
  std::ofstream(folder.path() / "libEGL.so.1") << "not a library";
  Driver fixture;
  std::promise<std::string> done;
  fixture.driver->launchNative(folder.path(), [&](bool, const std::string& error) { done.set_value(error); });
  const std::string error = done.get_future().get();
  EXPECT_EQ(error.rfind("can't load ", 0), 0u) << error;
  // Read straight after the callback's value arrived, so the stage and the abandon must be settled
  // before the callback is called.
  EXPECT_EQ(fixture.driver->failedStage(), video::ExportDriver::kStageGl);
  EXPECT_EQ(fixture.abandons, 1);
}

TEST(CallerThreadWork, APumpThatNeverRunsCancelsTheExport) {
  Driver fixture(30000, 1000);
  // Wraps the counting sink so that writes made on the export thread run on whichever thread calls
  // runCallerTasks. Nobody does so here until the write has timed out.
  video::ExportDriver::CallerThreadSink sink(*fixture.driver, *fixture.sink);
  std::string error;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sink.writeAudio(kBlock.data(), 64, error));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
  EXPECT_EQ(error, "the export's worker did not take the encoder's audio within 1 s");
  EXPECT_TRUE(fixture.driver->cancelled());
  // The task was never taken: the next pump drops it without running it.
  fixture.driver->runCallerTasks();
  EXPECT_EQ(fixture.sink->audioFrames, 0u);
}

// Runs the caller's tasks on this thread until the export thread's call returns.
template <typename Call>
bool pumped(video::ExportDriver& driver, Call call) {
  // The async policy is required: a deferred call would never become ready, and the loop below
  // would pump for ever.
  std::future<bool> result = std::async(std::launch::async, call);
  while (result.wait_for(5ms) != std::future_status::ready) driver.runCallerTasks();
  return result.get();
}

TEST(CallerThreadWork, TheSinkWritesOnThePumpingThreadAndKeepsItsOwnFailure) {
  Driver fixture;
  video::ExportDriver::CallerThreadSink sink(*fixture.driver, *fixture.sink);
  std::string error;
  // Capturing error by reference works because pumped returns only after the call has ended.
  EXPECT_TRUE(pumped(*fixture.driver, [&] { return sink.writeAudio(kBlock.data(), 64, error); }));
  EXPECT_EQ(fixture.sink->audioFrames, 64u);
  // A refusal by the sink is an ordinary result: its text is passed on unchanged and, unlike a
  // task that throws, it does not cancel the export.
  fixture.sink->failure = "cannot write the mp4 file /x.mp4: writing: broken";
  EXPECT_FALSE(pumped(*fixture.driver, [&] { return sink.writeAudio(kBlock.data(), 64, error); }));
  EXPECT_EQ(error, "cannot write the mp4 file /x.mp4: writing: broken");
  EXPECT_FALSE(fixture.driver->cancelled());
  // Asked at once on the calling thread.
  EXPECT_TRUE(sink.takesNv12());
  EXPECT_TRUE(sink.finish(error));
  EXPECT_EQ(fixture.sink->finishes, 1);
  sink.abandon();
  EXPECT_EQ(fixture.abandons, 1);
  video::D3d11Attachment attachment;
  EXPECT_FALSE(sink.attachD3d11Device(attachment, error));
  EXPECT_EQ(error, "the sink takes frames in memory");
}

TEST(CallerThreadWork, AThrowingTaskCancelsTheExportAndItsTextWins) {
  // A standard exception gives its own text, any other thrown value a fixed sentence, and an empty
  // function the text of std::bad_function_call.
  const struct {
    std::function<bool()> work;
    const char* text;
  } cases[] = {
      {[]() -> bool { throw std::runtime_error("the background threw"); }, "the background threw"},
      {[]() -> bool { throw 42; }, "a call on the export's worker failed"},
      {std::function<bool()>{}, "bad_function_call"},
  };
  for (const auto& c : cases) {
    // Each case needs a new driver, since a cancelled one would drop the next task.
    Driver fixture;
    video::ExportDriver& driver = *fixture.driver;
    std::string callError;
    // The exception is caught inside the driver: the thread that pumps carries on, and the waiting
    // call just returns false.
    EXPECT_FALSE(pumped(driver, [&] { return driver.callOnCallerThread(c.work, "frame 3's background", callError); }));
    EXPECT_TRUE(driver.cancelled());
    std::string error;
    driver.explainFailure(error, callError);
    EXPECT_EQ(error, c.text);
    // The frame loop's own text gives way to the task's.
    std::string loopText = "cancelled";
    // Changes loopText in place and ends the export. The readback stage passed here is not kept,
    // because the failure came from a caller task: failedStage() stays 0 below.
    EXPECT_FALSE(driver.failExport(loopText, video::ExportDriver::kStageReadback));
    EXPECT_EQ(loopText, c.text);
    EXPECT_FALSE(driver.waitFinished(error));
    EXPECT_EQ(error, c.text);
    EXPECT_EQ(driver.failedStage(), 0);
    EXPECT_EQ(fixture.abandons, 1);
  }
}

// The export waits for a caller task (a JavaScript sink's onFrame) to end before it takes more
// audio, so a push from inside one cannot wait for room: it queues past the bound.
TEST(CallerThreadWork, APushFromInsideATaskQueuesPastTheBound) {
  Driver fixture;  // at most 2 blocks queued
  video::ExportDriver& driver = *fixture.driver;
  driver.markAttached();
  // A push that waits for room would wait for good: this lets it go, long before the test's limit.
  std::promise<void> over;
  // If a push did block, cancelling would make it return false, so the test would fail after 10 s
  // and not hang.
  std::thread watchdog([&driver, ended = over.get_future()] {
    if (ended.wait_for(10s) == std::future_status::timeout) driver.cancel();
  });
  std::vector<bool> pushed;
  std::string callError;
  // The task runs on this test's thread, so the pushing thread is the very one the export is
  // waiting for.
  EXPECT_TRUE(pumped(driver, [&] {
    return driver.callOnCallerThread(
        [&] {
          // Five blocks against a bound of two: the last three find the queue full and must be
          // accepted without waiting.
          for (int block = 0; block < 5; ++block) pushed.push_back(driver.pushAudio(kBlock.data(), 64));
          return true;
        },
        "the encoder's frame", callError);
  }));
  // Wakes the watchdog before its timeout, so the join returns at once and the driver is not
  // cancelled.
  over.set_value();
  watchdog.join();
  EXPECT_EQ(pushed, std::vector<bool>(5, true));
  EXPECT_FALSE(driver.cancelled());
  video::AudioBlock block;
  bool ended = false;
  std::string error;
  for (int taken = 0; taken < 5; ++taken) {
    // Five takes in a row without an end show that the blocks past the bound were stored and not
    // just reported as accepted.
    ASSERT_TRUE(driver.takeAudio(block, ended, error)) << taken;
    EXPECT_FALSE(ended);
  }
}

TEST(CallerThreadWork, TasksOfACancelledExportAreDroppedAndExplained) {
  Driver fixture;
  video::ExportDriver& driver = *fixture.driver;
  driver.cancel();
  bool ran = false;
  std::string callError;
  // Returns without any pumping, since a cancelled export does not wait for its tasks.
  EXPECT_FALSE(driver.callOnCallerThread([&] { return ran = true; }, "the encoder's frame", callError));
  driver.runCallerTasks();
  EXPECT_FALSE(ran);
  EXPECT_EQ(callError, "");
  std::string error;
  // With neither an error nor a task's text to go by, the explanation falls back to the plain
  // word.
  driver.explainFailure(error, callError);
  EXPECT_EQ(error, "cancelled");
  std::string kept = "the encoder's own text";
  // Text that is already there is kept when no task has failed; only a task's own failure replaces
  // it, as in the throwing cases above.
  driver.explainFailure(kept, "");
  EXPECT_EQ(kept, "the encoder's own text");
}

}  // namespace
