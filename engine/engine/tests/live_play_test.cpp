// The live play of generated projects, pulled from the output ring faster than real time, in both
// message-thread modes: a dry, unstretched play is the source from its anchor on, and requests
// (play, stop, seek, loop, an edit) as rows of one table with their states, notes, stop times and
// anchors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kEqualiserLatencyFrames = 1024.0;

class ApplicationPump {
 public:
  explicit ApplicationPump(Engine::Impl& engine)
      : thread_([this, &engine] {
          while (!stop_.load()) {
            engine.pumpMessageThread();
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ApplicationPump() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One mix track over a generated 16-bit tone of `seconds` (at 120 bpm, two beats a second).
struct OneClip {
  explicit OneClip(double seconds = 16.0) {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, seconds, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = static_cast<std::int32_t>(seconds * 2);
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
  }
  codec::testing::TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
};

struct Player {
  Player(std::int32_t mode, const OneClip& mix, bool load = true) {
    EngineOptions options;
    options.messageThread = mode;
    options.events = &events;
    // The render may then run ahead of real time: it never passes what the feed covers.
    options.live.waitForCoverage = true;
    engine = std::make_unique<Engine::Impl>(std::move(options));
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(*engine);
    if (load) EXPECT_TRUE(engine->loadProject(mix.records.changeSet()).accepted);
  }
  ~Player() {
    engine.reset();
    pump.reset();
  }

  // Takes every queued block, as a device that is never late would.
  std::size_t pull() {
    std::size_t taken = 0;
    AudioBlock block;
    while (engine->outputRing().read(std::span<AudioBlock>(&block, 1)) == 1) {
      blocks.push_back(block);
      engine->wakeRender();
      ++taken;
    }
    return taken;
  }
  // Pulls until the predicate holds; false after the time limit.
  bool pullUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (pull() == 0) std::this_thread::sleep_for(200us);
    }
    return true;
  }
  bool ended() const { return !blocks.empty() && blocks.back().meta.endFlag == 1; }
  // Pulls until `count` blocks have been taken.
  bool pullBlocks(std::size_t count) {
    return pullUntil([&] { return blocks.size() >= count || ended(); });
  }
  void seek(double beat, std::optional<double> alignment = std::nullopt) {
    LiveRequests& requests = engine->liveRequests();
    std::lock_guard<std::mutex> lock(requests.lock);
    requests.seek = {beat, alignment, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch()).count(), true};
  }
  void loop(double start, double end) {
    LiveRequests& requests = engine->liveRequests();
    std::lock_guard<std::mutex> lock(requests.lock);
    requests.loop = {start, end, true, true};
  }
  std::vector<std::uint64_t> anchors() const {
    std::vector<std::uint64_t> seen;
    for (const AudioBlock& block : blocks) {
      if (block.meta.endFlag == 0 && (seen.empty() || seen.back() != block.meta.anchorId)) {
        seen.push_back(block.meta.anchorId);
      }
    }
    return seen;
  }
  bool inState(std::int32_t state) const { return engine->playState() == state; }

  testing::RecordingEventSink events;
  std::unique_ptr<Engine::Impl> engine;
  std::unique_ptr<ApplicationPump> pump;
  std::vector<AudioBlock> blocks;
};

// The largest difference of the chosen blocks (the end marker left out) against the source at the
// mix time each block carries: the first note's start in mix seconds and its source position,
// delayed by the equaliser; the synth starts a note on a whole frame, which may move it by one (the
// best of -1, 0 and 1 frames is taken, and given in `shift`). The note's attack and its release
// are left out.
double worstAgainstSource(const OneClip& mix, const std::vector<AudioBlock>& blocks,
                          const std::function<bool(const BlockMetadata&)>& chosen, std::size_t& compared,
                          long& shift) {
  const schedule::ExportSchedule plan = schedule::testing::prepare(mix.records)->plan();
  const schedule::ScheduledNote& note = plan.notes.front();
  const double noteMixStart = note.start - plan.timeOffset;
  const std::vector<float> source = codec::testing::ffmpegDecode(mix.source);
  const auto sourceFrames = static_cast<long>(source.size() / 2);
  const auto compare = [&](long candidate, std::size_t& count) {
    double worst = 0.0;
    count = 0;
    for (const AudioBlock& block : blocks) {
      if (block.meta.endFlag != 0 || !chosen(block.meta)) continue;
      const double first = (block.meta.mixTime - noteMixStart + note.sourcePosition) * kSampleRate -
                           kEqualiserLatencyFrames;
      EXPECT_NEAR(first, std::round(first), 1e-6) << "a block reads whole frames";
      const long firstFrame = std::lround(first) + candidate;
      for (long frame = 0; frame < kBlockFrames; ++frame) {
        const long at = firstFrame + frame;
        if (at < kBlockFrames || at >= sourceFrames - 2 * kBlockFrames) continue;
        for (int channel = 0; channel < 2; ++channel) {
          worst = std::max(worst, double(std::fabs(block.samples[2 * frame + channel] -
                                                   source[static_cast<std::size_t>(2 * at + channel)])));
          ++count;
        }
      }
    }
    return worst;
  };
  shift = -1;
  double worst = compare(shift, compared);
  for (long candidate : {0L, 1L}) {
    std::size_t count = 0;
    const double error = compare(candidate, count);
    if (error < worst) {
      worst = error;
      shift = candidate;
      compared = count;
    }
  }
  return worst;
}

std::string modeName(const ::testing::TestParamInfo<std::int32_t>& info) {
  return info.param == kMessageThreadCaller ? "CallerMode" : "RenderMode";
}

class LivePlayTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(LivePlayTest, ADryUnstretchedPlayIsTheSourceFromItsAnchorOn) {
  OneClip mix;
  Player player(GetParam(), mix);
  player.engine->requestPlay(PlayOptions{});
  ASSERT_TRUE(player.pullUntil([&] { return player.ended(); })) << "state " << player.engine->playState();
  ASSERT_TRUE(player.pullUntil([&] { return player.inState(kPlayEnded); }));
  EXPECT_TRUE(player.engine->playNotes().empty()) << player.engine->playNotes().front();
  EXPECT_FALSE(player.engine->livePlayActive());

  const TimingRecord timing = player.engine->lastTiming();
  EXPECT_TRUE(timing.flag) << "the play's start timing";
  const auto anchor = static_cast<std::uint64_t>(timing.values[0]);
  EXPECT_GT(anchor, 0u);
  EXPECT_EQ(timing.values[1], 0.0) << "start beat";
  EXPECT_EQ(timing.values[2], 32.0) << "planned beats";

  const std::vector<AudioBlock>& blocks = player.blocks;
  ASSERT_GT(blocks.size(), 16.0 / kBlockSeconds);
  EXPECT_EQ(blocks.back().meta.sequence, blocks.size() - 1) << "the end marker takes the next sequence number";
  for (std::size_t index = 0; index + 1 < blocks.size(); ++index) {
    ASSERT_EQ(blocks[index].meta.anchorId, anchor) << "block " << index;
    ASSERT_EQ(blocks[index].meta.sequence, index) << "block " << index;
    ASSERT_EQ(blocks[index].meta.endFlag, 0) << "block " << index;
    if (index > 0) ASSERT_NEAR(blocks[index].meta.time - blocks[index - 1].meta.time, kBlockSeconds, 1e-9);
  }
  EXPECT_NEAR(blocks.front().meta.time, kBlockSeconds + blocks.front().meta.planOffset, 1e-9)
      << "the first block starts one block after the first beat";

  std::size_t compared = 0;
  long shift = 0;
  const double worst = worstAgainstSource(mix, blocks, [](const BlockMetadata&) { return true; }, compared, shift);
  EXPECT_GT(compared, static_cast<std::size_t>(2 * 14 * 44100));
  EXPECT_LE(worst, 1e-6) << "at a shift of " << shift << " frames";
}

INSTANTIATE_TEST_SUITE_P(BothModes, LivePlayTest,
                         ::testing::Values(kMessageThreadRender, kMessageThreadCaller), modeName);

}  // namespace
}  // namespace tessaro::audio_engine::engine
