// The positions of the sources under the audible block: the history of the clips of the last four
// revisions, and a live play heard through the null device at its own pace.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/device/timeline_history.h"
#include "engine/engine/engine_impl.h"
#include "engine/stems/service/controller/stream_clip.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One mix track at 120 bpm (two beats a second, the first at 0 s) over the file at `path`.
timeline::fixtures::ProjectRecords oneTrack(const std::string& path, std::int32_t beats) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = beats;
  records.addAudio("a0", shape)["filePath"] = path;
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");
  return records;
}

std::shared_ptr<const std::vector<StreamClip>> clipsOf(const timeline::fixtures::ProjectRecords& records) {
  return sourceClips(timeline::runtime::settleMixTimeline(records.build(), std::nullopt).mixTimeline());
}

TEST(TimelineHistoryTest, KeepsTheLastFourRevisionsAndReadsTheNewestOfOne) {
  const std::shared_ptr<const std::vector<StreamClip>> first = clipsOf(oneTrack("/music/first.flac", 32));
  const std::shared_ptr<const std::vector<StreamClip>> second = clipsOf(oneTrack("/music/second.flac", 32));
  TimelineHistory history;
  EXPECT_TRUE(history.positionsAt(0, 1.0).empty()) << "an empty history";
  for (std::uint64_t revision = 1; revision <= 4; ++revision) history.push(revision, first);
  ASSERT_EQ(history.positionsAt(1, 1.0).size(), 1u);
  history.push(5, first);
  EXPECT_TRUE(history.positionsAt(1, 1.0).empty()) << "the fifth push drops the oldest";
  history.push(5, second);
  const std::vector<SourcePosition> newest = history.positionsAt(5, 1.0);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].source, "/music/second.flac");
  EXPECT_EQ(history.positionsAt(2, 1.0).size(), 0u) << "revision 2 went with the sixth push";
  EXPECT_EQ(history.positionsAt(3, 1.0).at(0).source, "/music/first.flac");
  EXPECT_TRUE(history.positionsAt(99, 1.0).empty());
}

// A live play of a 20 s tone heard by the null device at real pace: its positions follow the
// pulled beat, and none are given while the play holds, when the device pulled nothing for 200 ms,
// before the play and after its stop; an edit that moves the track to another file names the file
// once the revision is heard.
TEST(SourcePositionsPlayTest, PositionsFollowTheHeardPlayAndItsNewestRevision) {
  codec::testing::TempFolder folder;
  const fs::path first = codec::testing::makeTone(folder.file("first.wav"), 44100, 2, 20.0, {"-c:a", "pcm_s16le"});
  const fs::path second = codec::testing::makeTone(folder.file("second.wav"), 44100, 2, 20.0, {"-c:a", "pcm_s16le"});
  EngineOptions options;
  options.messageThread = kMessageThreadRender;
  auto engine = std::make_unique<Engine::Impl>(std::move(options));
  ASSERT_TRUE(engine->loadProject(oneTrack(first.string(), 40).changeSet()).accepted);
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(*engine, 512, nullptr);
  std::string error;
  ASSERT_TRUE(output->start(error, "", "")) << error;
  EXPECT_TRUE(engine->sourcePositions().empty()) << "nothing plays";

  engine->requestPlay(PlayOptions{});
  for (int wait = 0; wait < 20000 && !engine->lastTiming().flag; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(engine->lastTiming().flag);
  output->awaitPlay(static_cast<std::uint64_t>(engine->lastTiming().values[0]));

  // The positions of the file at `path`, checked against the pulled beat around them: half a second
  // a beat, and never behind an earlier answer. False when none came within the limit.
  double previous = -1.0;
  const auto positionsOf = [&](const fs::path& path, int samples) {
    int seen = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (seen < samples && std::chrono::steady_clock::now() < until) {
      const double before = engine->lastPulledBeat();
      const std::vector<SourcePosition> positions = engine->sourcePositions();
      const double after = engine->lastPulledBeat();
      std::this_thread::sleep_for(20ms);
      if (positions.size() != 1 || positions[0].source != path.string()) continue;
      EXPECT_GE(positions[0].position, before / 2 - 1e-9);
      EXPECT_LE(positions[0].position, after / 2 + 1e-9);
      EXPECT_GE(positions[0].position, previous);
      previous = positions[0].position;
      ++seen;
    }
    return seen == samples;
  };
  ASSERT_TRUE(positionsOf(first, 10)) << "state " << engine->playState();
  EXPECT_GT(previous, 0.0);

  engine->setHold(previous * 2);
  EXPECT_TRUE(engine->sourcePositions().empty()) << "while the play holds";
  engine->setHold(std::nullopt);
  ASSERT_TRUE(positionsOf(first, 2));

  output->stop();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(engine->playState(), kPlayPlaying);
  EXPECT_TRUE(engine->sourcePositions().empty()) << "no block pulled within 200 ms";
  ASSERT_TRUE(output->start(error, "", "")) << error;
  ASSERT_TRUE(positionsOf(first, 2));

  ASSERT_TRUE(engine->applyRecords(oneTrack(second.string(), 40).changeSet()).accepted);
  ASSERT_TRUE(positionsOf(second, 3)) << "the edited revision's positions, once it is heard";
  EXPECT_LT(previous, 19.0) << "the play did not reach its end";

  engine->requestStop();
  for (int wait = 0; wait < 10000 && engine->playState() == kPlayPlaying; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_NE(engine->playState(), kPlayPlaying);
  EXPECT_TRUE(engine->sourcePositions().empty()) << "after the stop";
  output.reset();
  engine.reset();
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
