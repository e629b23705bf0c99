// The live play of generated projects, pulled from the output ring faster than real time, in both
// message-thread modes: a dry, unstretched play is the source from its anchor on, and requests
// (play, stop, seek, loop, an edit) as rows of one table with their states, notes, stop times and
// anchors.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/memory/memory_report.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/export/mix/export_options.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/application_pump.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kEqualiserLatencyFrames = 1024.0;

using testing::ApplicationPump;

// One mix track over a generated 16-bit tone of `seconds` (at 120 bpm, two beats a second).
struct OneClip {
  explicit OneClip(double seconds = 16.0, const timeline::fixtures::TrackShape& track = {}) {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, seconds, {"-c:a", "pcm_s16le"});
    add(44100, seconds, track);
  }
  // A file at `rate`, which its record gives: on the left a click (2 ms) on each beat of its
  // 120 bpm grid, on the right a 660 Hz tone.
  OneClip(std::int32_t rate, double seconds, const timeline::fixtures::TrackShape& track) {
    source = folder.file("clicks.wav");
    codec::testing::ffmpeg({"-f", "lavfi", "-i",
                            "aevalsrc=0.8*lt(mod(t\\,0.5)\\,0.002)|0.4*sin(2*PI*660*t):s=" + std::to_string(rate) +
                                ":d=" + std::to_string(seconds),
                            "-c:a", "pcm_s16le", source.string()});
    add(rate, seconds, track);
  }
  // A file made elsewhere, its record giving `rate`.
  OneClip(const fs::path& file, std::int32_t rate, double seconds, const timeline::fixtures::TrackShape& track) {
    source = file;
    add(rate, seconds, track);
  }
  void add(std::int32_t rate, double seconds, const timeline::fixtures::TrackShape& track) {
    timeline::fixtures::AudioShape shape;
    shape.beats = static_cast<std::int32_t>(seconds * 2);
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = rate;
    records.addMixTrack("m0", "a0", track);
  }
  codec::testing::TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
};

struct Player {
  Player(std::int32_t mode, const OneClip& mix, bool load = true,
         const std::function<void(EngineOptions&)>& configure = {}) {
    EngineOptions options;
    options.messageThread = mode;
    options.events = &events;
    // The render may then run ahead of real time: it never passes what the feed covers.
    options.live.waitForCoverage = true;
    if (configure) configure(options);
    engine = std::make_unique<Engine::Impl>(std::move(options));
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(*engine);
    if (load) {
      EXPECT_TRUE(engine->loadProject(mix.records.changeSet()).accepted);
    }
  }
  // The application stops pumping before it destroys the engine, whose own teardown serves the queue.
  ~Player() {
    pump.reset();
    engine.reset();
  }

  // Takes every queued block (at most `most`), as a device that is never late would.
  std::size_t pull(std::size_t most = SIZE_MAX) {
    std::vector<AudioBlock> taken(std::min<std::size_t>(engine->outputRing().slotCount(), most));
    const std::size_t count = engine->pullBlocks(taken);
    // The play stored its start timing before its render began.
    if (count > 0 && blocks.empty()) startTiming = engine->lastTiming();
    blocks.insert(blocks.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  // Pulls until the predicate holds, at most `most` blocks at a time; false after the time limit.
  bool pullUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s,
                 std::size_t most = SIZE_MAX) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (pull(most) == 0) std::this_thread::sleep_for(200us);
    }
    return true;
  }
  bool ended() const { return !blocks.empty() && blocks.back().meta.endFlag == 1; }
  // Pulls until `count` blocks have been taken.
  bool pullBlocks(std::size_t count) {
    return pullUntil([&] { return blocks.size() >= count || ended(); });
  }
  void seek(double beat) { engine->seek(beat, SeekOptions{}); }
  void loop(std::int32_t start, std::int32_t end) { engine->setLoop(start, end); }
  // An accepted change of the records that leaves the audio as it was.
  void edit() {
    edit([](timeline::fixtures::ProjectRecords& records) {
      records.record(model::Table::audio, "a0")["artist"] = "edited";
    });
  }
  void edit(const std::function<void(timeline::fixtures::ProjectRecords&)>& change) {
    timeline::fixtures::ProjectRecords records = mix->records;
    change(records);
    EXPECT_TRUE(engine->applyRecords(records.changeSet()).accepted);
  }
  // Pulls one block every 20 ms (about twice the real pace) until the predicate holds; false after
  // the time limit.
  bool pullPaced(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pull(1);
      std::this_thread::sleep_for(20ms);
    }
    return true;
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
  bool inState(std::int32_t state) const { return engine->playState() == state && events.lastStateIs(state); }

  const OneClip* mix = nullptr;
  TimingRecord startTiming;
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
  BlockMetadata worstBlock;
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
          const double difference =
              std::fabs(block.samples[2 * frame + channel] - source[static_cast<std::size_t>(2 * at + channel)]);
          if (difference > worst) worstBlock = block.meta;
          worst = std::max(worst, difference);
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
  if (worst > 1e-6) {
    std::size_t count = 0;
    compare(shift, count);
    ADD_FAILURE() << "worst " << worst << " in the block of sequence " << worstBlock.sequence << " at "
                  << worstBlock.time << " s, " << worstBlock.readMisses << " read misses before it";
  }
  return worst;
}

// The source's samples at the mix time of an output block, as worstAgainstSource maps them.
class SourceAt {
 public:
  explicit SourceAt(const OneClip& mix) : source_(codec::testing::ffmpegDecode(mix.source)) {
    const schedule::ExportSchedule plan = schedule::testing::prepare(mix.records)->plan();
    noteMixStart_ = plan.notes.front().start - plan.timeOffset;
    sourcePosition_ = plan.notes.front().sourcePosition;
  }
  float left(const BlockMetadata& meta, long frame) const {
    const long at = std::lround((meta.mixTime - noteMixStart_ + sourcePosition_) * kSampleRate -
                                kEqualiserLatencyFrames) +
                    frame;
    return at >= 0 && static_cast<std::size_t>(2 * at) < source_.size() ? source_[static_cast<std::size_t>(2 * at)]
                                                                          : 0.0f;
  }

 private:
  std::vector<float> source_;
  double noteMixStart_ = 0.0;
  double sourcePosition_ = 0.0;
};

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
    if (index > 0) {
      ASSERT_NEAR(blocks[index].meta.time - blocks[index - 1].meta.time, kBlockSeconds, 1e-9);
    }
  }
  EXPECT_NEAR(blocks.front().meta.time, kBlockSeconds + blocks.front().meta.planOffset, 1e-9)
      << "the first block starts one block after the first beat";

  std::size_t compared = 0;
  long shift = 0;
  const double worst = worstAgainstSource(mix, blocks, [](const BlockMetadata&) { return true; }, compared, shift);
  EXPECT_GT(compared, static_cast<std::size_t>(2 * 14 * 44100));
  EXPECT_LE(worst, 1e-6) << "at a shift of " << shift << " frames";
}

// One request scenario: what happens before and during the play, and what the play must show.
struct Row {
  std::string name;
  std::int32_t startBeat = 0;
  bool load = true;
  // The track's end cue; none keeps the default, 16 beats before its last beat.
  std::optional<double> endCue;
  // The track is pitched up two semitones, so that it plays through a stretcher.
  bool stretched = false;
  std::function<void(EngineOptions&)> configure;
  // Before the play request (a loop to take).
  std::function<void(Player&)> before;
  // While the play runs; returns when the row's requests are done (the test then pulls to the end or
  // stops).
  std::function<void(Player&)> during;
  bool stopAfter = false;
  std::vector<std::string> states;
  std::vector<std::string> notes;
  std::size_t anchors = 1;
  // Further checks of the blocks pulled.
  std::function<void(Player&, const OneClip&)> check;
};

std::vector<Row> rows() {
  std::vector<Row> table;
  {
    Row row;
    row.name = "a play to the end";
    row.states = {"state 1", "state 2", "state 3"};
    row.check = [](Player& player, const OneClip&) {
      const EngineStatistics statistics = player.engine->statsSnapshot();
      const HeardStatistics& heard = statistics.playHeard;
      EXPECT_EQ(heard.anchorId, player.anchors().front());
      EXPECT_GT(heard.latency, 0.0);
      EXPECT_GT(heard.record.landed, 0.0);
      EXPECT_LT(heard.record.landed, heard.latency) << "the play was set up before its first block was heard";
      EXPECT_GT(heard.record.build, 0.0);
      EXPECT_LT(heard.record.build, heard.record.landed) << "the segment was built within the set-up";
      EXPECT_GE(heard.record.ahead, 0.0);
      EXPECT_LT(heard.record.ahead, 1.0);
      EXPECT_TRUE(std::isnan(heard.record.targetBeat)) << "a play has no target";
      EXPECT_EQ(heard.record.waitedFor, 0);
      EXPECT_EQ(heard.record.ringBlocks, 0) << "the play's first block found the ring empty";
      EXPECT_EQ(statistics.seekHeard.anchorId, 0u);
      EXPECT_EQ(statistics.plays, 1u);
      EXPECT_EQ(statistics.segments, 1u);
      EXPECT_GT(statistics.fedWork, 0u);
      EXPECT_EQ(statistics.editsSpliced, 0u);
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "no project";
    row.load = false;
    row.anchors = 0;
    row.states = {"state 1", "state 4"};
    row.notes = {"no project is loaded"};
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a start past the mix";
    row.startBeat = 100;
    row.anchors = 0;
    row.states = {"state 1", "state 3"};
    row.notes = {"beat 100 is past the mix: the play ended at once"};
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a stop while playing";
    row.during = [](Player& player) { player.pullBlocks(40); };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.check = [](Player& player, const OneClip&) {
      const TimingRecord timing = player.engine->lastTiming();
      EXPECT_FALSE(timing.flag) << "a stop's times";
      EXPECT_EQ(timing.values[0], 0.0) << "the total is stored before it is known";
      EXPECT_GT(timing.values[2], 0.0) << "the render thread's part";
      for (double value : timing.values) EXPECT_GE(value, 0.0);
      EXPECT_LT(player.blocks.size(), 16.0 / kBlockSeconds);
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a seek forward";
    row.during = [](Player& player) {
      player.pullBlocks(20);
      player.seek(20.0);
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.anchors = 2;
    row.check = [](Player& player, const OneClip& mix) {
      const std::uint64_t second = player.anchors()[1];
      const EngineStatistics statistics = player.engine->statsSnapshot();
      const HeardStatistics& heard = statistics.seekHeard;
      EXPECT_EQ(heard.anchorId, second);
      EXPECT_EQ(heard.record.targetBeat, 20.0);
      EXPECT_GT(heard.record.landed, 0.0);
      EXPECT_LT(heard.record.landed, heard.latency) << "the seek was ready before it was heard";
      EXPECT_GT(heard.record.build, 0.0);
      EXPECT_GE(heard.record.ahead, 0.0);
      EXPECT_GE(heard.record.ringBlocks, 0);
      EXPECT_LE(heard.record.ringBlocks, 8) << "no more blocks than the ring holds were ahead of it";
      EXPECT_GE(heard.record.waitedFor, 0);
      EXPECT_LE(heard.record.waitedFor, 6);
      EXPECT_EQ(heard.record.waitedFor > 0, heard.record.waited > 0.0);
      EXPECT_LT(heard.record.waited, heard.record.landed + 1e-9);
      EXPECT_EQ(statistics.segments, 2u);
      bool after = false;
      double firstBeat = 0.0;
      for (const AudioBlock& block : player.blocks) {
        if (block.meta.endFlag != 0 || block.meta.anchorId != second) continue;
        if (!after) firstBeat = block.meta.beat;
        after = true;
      }
      EXPECT_NEAR(firstBeat, 20.0, 0.5) << "the new segment starts at the target";
      EXPECT_LT(player.blocks.size(), 14.0 / kBlockSeconds) << "12 s of the mix were skipped";
      // Past the old segment's fade, the new one is the source from the target on.
      std::size_t compared = 0;
      long shift = 0;
      const double worst = worstAgainstSource(
          mix, player.blocks,
          [&](const BlockMetadata& meta) { return meta.anchorId == second && meta.beat > firstBeat + 1.5; },
          compared, shift);
      EXPECT_GT(compared, 0u);
      EXPECT_LE(worst, 1e-6);
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a loop";
    row.before = [](Player& player) { player.loop(4, 8); };
    row.during = [](Player& player) { player.pullBlocks(260); };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.check = [](Player& player, const OneClip& mix) {
      int jumps = 0;
      double previous = 0.0;
      for (const AudioBlock& block : player.blocks) {
        if (block.meta.endFlag != 0) continue;
        EXPECT_LT(block.meta.beat, 8.5) << "the loop never plays past its end";
        if (block.meta.beat < previous - 2.0) ++jumps;
        previous = block.meta.beat;
      }
      EXPECT_GE(jumps, 4) << "a loop of 2 s jumps back at least 4 times in 12 s";
      std::size_t compared = 0;
      long shift = 0;
      const double worst = worstAgainstSource(
          mix, player.blocks, [](const BlockMetadata& meta) { return meta.beat > 4.5 && meta.beat < 7.5; },
          compared, shift);
      EXPECT_GT(compared, 0u);
      EXPECT_LE(worst, 1e-6) << "between its jumps a loop is the source";
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "an edit during the play";
    // The spliced segment is a new anchor.
    row.anchors = 2;
    row.during = [](Player& player) {
      player.pullBlocks(30);
      player.edit();
      // Unpulled, the play stands still while the revision is spliced in: a device at real pace moves
      // one block in the time a splice takes here.
      for (int wait = 0; wait < 5000 && player.engine->splices() == 0; ++wait) std::this_thread::sleep_for(1ms);
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.check = [](Player& player, const OneClip& mix) {
      EXPECT_EQ(player.engine->splices(), 1u);
      EXPECT_EQ(player.engine->statsSnapshot().editsSpliced, 1u) << "the splice is counted where the session reads it";
      std::vector<std::uint64_t> keys;
      for (const AudioBlock& block : player.blocks) {
        if (block.meta.endFlag == 0 && (keys.empty() || keys.back() != block.meta.segmentKey)) {
          keys.push_back(block.meta.segmentKey);
        }
      }
      ASSERT_EQ(keys.size(), 2u) << "the blocks name the revision they play";
      EXPECT_LT(keys[0], keys[1]);
      // The spliced revision starts notes of its own, each on a whole frame: its shift is its own.
      std::size_t total = 0;
      for (const std::uint64_t key : keys) {
        std::size_t compared = 0;
        long shift = 0;
        const double worst = worstAgainstSource(
            mix, player.blocks, [&](const BlockMetadata& meta) { return meta.segmentKey == key; }, compared, shift);
        total += compared;
        EXPECT_LE(worst, 1e-6) << "the splice leaves no gap (revision " << key << ", shift " << shift << ")";
      }
      EXPECT_GT(total, static_cast<std::size_t>(2 * 14 * 44100));
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a seek aligned to 4 beats";
    row.during = [](Player& player) {
      // Past beat 1, the next beat in phase with 21 is beat 5.
      player.pullUntil([&] { return !player.blocks.empty() && player.blocks.back().meta.beat > 2.2; });
      player.engine->seek(21.0, SeekOptions{true, 4.0});
      // Unpulled, the play stands still until the new segment is ready, so its aligned beat stays ahead.
      for (int wait = 0; wait < 10 && !player.engine->isHolding(); ++wait) std::this_thread::sleep_for(1ms);
      for (int wait = 0; wait < 5000 && player.engine->isHolding(); ++wait) std::this_thread::sleep_for(1ms);
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.anchors = 2;
    row.check = [](Player& player, const OneClip& mix) {
      const std::uint64_t second = player.anchors()[1];
      std::size_t first = 0;
      while (player.blocks[first].meta.anchorId != second) ++first;
      const double switchBeat = player.blocks[first - 1].meta.beat;
      const double targetBeat = player.blocks[first].meta.beat;
      // The old segment plays on to the next beat in phase with the target, and the new one starts there.
      EXPECT_NEAR(std::fmod(21.0 - std::round(switchBeat), 4.0), 0.0, 1e-9) << "switched after beat " << switchBeat;
      EXPECT_EQ(std::round(switchBeat), 5.0);
      EXPECT_NEAR(targetBeat, 21.0, 0.2);
      EXPECT_NEAR(targetBeat - std::floor(targetBeat + 0.5), switchBeat - std::floor(switchBeat + 0.5), 0.2)
          << "the phase within the beat carries over";
      std::size_t compared = 0;
      long shift = 0;
      const double worst = worstAgainstSource(
          mix, player.blocks,
          [&](const BlockMetadata& meta) { return meta.anchorId == second && meta.beat > 22.0; }, compared, shift);
      EXPECT_GT(compared, 0u);
      EXPECT_LE(worst, 1e-6);
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "an edit with no beat left to take it";
    row.startBeat = 30;
    row.during = [](Player& player) {
      // The render runs up to the ring's 8 blocks (0.74 beats) ahead of the last block taken, and
      // once it has rendered the end (just past beat 32) the play looks at no further edit. Taken one at a time,
      // the last block is early in beat 31: the render is past the beat's start, short of the end.
      player.pullUntil([&] { return !player.blocks.empty() && player.blocks.back().meta.beat > 31.0; }, 60s, 1);
      ASSERT_LT(player.blocks.back().meta.beat, 31.1);
      player.edit();
      // Nothing is pulled meanwhile: the play stands still on its last beat.
      for (int wait = 0; wait < 5000 && player.engine->playNotes().empty(); ++wait) std::this_thread::sleep_for(1ms);
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.notes = {"records revision 2 was not spliced into the play: no beat left to take it"};
    row.check = [](Player& player, const OneClip&) { EXPECT_EQ(player.engine->splices(), 0u); };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a play with the metronome";
    row.before = [](Player& player) { player.engine->setMetronome(MetronomeSettings{true, std::nullopt, 4}); };
    row.states = {"state 1", "state 2", "state 3"};
    row.check = [](Player& player, const OneClip& mix) {
      std::size_t compared = 0;
      long shift = 0;
      const auto lateInBeat = [](const BlockMetadata& meta) {
        const double fraction = meta.beat - std::floor(meta.beat);
        return fraction > 0.7 && fraction < 0.9;
      };
      // Late in every beat a click has faded and the source is alone; the clicks are on top of it.
      EXPECT_LE(worstAgainstSource(mix, player.blocks, lateInBeat, compared, shift), 1e-6);
      EXPECT_GT(compared, 0u);
      const SourceAt source(mix);
      int clicks = 0;
      for (const AudioBlock& block : player.blocks) {
        const double beat = block.meta.beat;
        const double fraction = beat - std::floor(beat);
        if (block.meta.endFlag != 0 || beat < 1.0 || beat > 30.0 || fraction >= kBlockSeconds * 2.0) continue;
        std::vector<double> residual(kBlockFrames);
        for (long frame = 0; frame < kBlockFrames; ++frame) {
          residual[frame] = block.samples[2 * frame] - source.left(block.meta, frame + shift);
        }
        double peak = 0.0;
        std::vector<long> crossings;
        for (long frame = 0; frame < kBlockFrames; ++frame) {
          peak = std::max(peak, std::fabs(residual[frame]));
          if (frame > 0 && (residual[frame] < 0) != (residual[frame - 1] < 0)) crossings.push_back(frame);
        }
        // The first block of each beat holds its click's onset.
        if (fraction >= kBlockSeconds * 2.0) continue;
        ++clicks;
        EXPECT_GT(peak, 1e-3) << "a click at beat " << beat;
        ASSERT_GT(crossings.size(), 10u) << "beat " << beat;
        // A bar's first beat clicks a C (523 Hz: 42 frames a half period), the others an A (440 Hz: 50).
        const double halfPeriod = static_cast<double>(crossings[10] - crossings[0]) / 10.0;
        EXPECT_EQ(halfPeriod < 46.0, static_cast<int>(std::floor(beat)) % 4 == 0)
            << "beat " << beat << ", half period " << halfPeriod << " frames";
      }
      EXPECT_EQ(clicks, 29) << "one click on each of beats 1 to 29";
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "a start after the loop's end";
    row.startBeat = 20;
    row.before = [](Player& player) { player.loop(4, 8); };
    row.during = [](Player& player) { player.pullBlocks(60); };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.check = [](Player& player, const OneClip&) {
      EXPECT_EQ(player.startTiming.values[1], 4.0) << "the play starts at the loop's start";
      EXPECT_NEAR(player.blocks.front().meta.beat, 4.0, 0.2);
      for (const AudioBlock& block : player.blocks) EXPECT_LT(block.meta.beat, 8.5);
    };
    table.push_back(row);
  }
  // The end cue at beat 31: on beat 7, 24 beats are left; the play skips 16 of them, aligned to 8 beats
  // on beat 7 itself, unaligned as soon as beat 7 is posted (1.5 s ahead).
  for (const bool aligned : {true, false}) {
    Row row;
    row.name = aligned ? "a play in preview mode aligned to 8 beats" : "a play in preview mode";
    row.endCue = 31.0;
    row.before = [aligned](Player& player) {
      player.engine->setPreviewMode(PreviewModeSettings{true, aligned, 8.0});
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.anchors = 2;
    row.check = [aligned](Player& player, const OneClip&) {
      const std::vector<std::uint64_t> anchors = player.anchors();
      ASSERT_EQ(anchors.size(), 2u);
      double lastBefore = 0.0;
      std::optional<double> firstAfter;
      for (const AudioBlock& block : player.blocks) {
        if (block.meta.endFlag != 0) continue;
        if (block.meta.anchorId == anchors[0]) lastBefore = std::max(lastBefore, block.meta.beat);
        if (block.meta.anchorId == anchors[1] && !firstAfter) firstAfter = block.meta.beat;
      }
      EXPECT_GT(lastBefore, aligned ? 6.5 : 3.5);
      EXPECT_LT(lastBefore, 7.5);
      ASSERT_TRUE(firstAfter);
      EXPECT_NEAR(*firstAfter, 23.0, 0.5) << "to beat 7 + 16";
      EXPECT_LT(player.blocks.size(), 10.0 / kBlockSeconds) << "16 beats (8 s) of the mix were skipped";
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "the same mix without preview mode";
    row.endCue = 31.0;
    row.states = {"state 1", "state 2", "state 3"};
    row.check = [](Player& player, const OneClip&) { EXPECT_GT(player.blocks.size(), 16.0 / kBlockSeconds); };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "an override that no edit defines";
    row.during = [](Player& player) {
      player.pullBlocks(10);
      EXPECT_TRUE(player.engine->override(0, "fx9/mix", 0.5)) << "a name with a slash waits during a play";
      EXPECT_EQ(player.engine->liveControls().pending().size(), 1u);
      // At the device's pace the play steps on while the override waits out its 3 s.
      EXPECT_TRUE(player.pullPaced([&] { return !player.engine->playNotes().empty(); }));
    };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.notes = {"an override of \"fx9/mix\" was dropped: no edit defined the control in time"};
    row.check = [](Player& player, const OneClip&) {
      EXPECT_TRUE(player.engine->liveControls().pending().empty());
    };
    table.push_back(row);
  }
  {
    Row row;
    row.name = "an edit of a stretched track";
    row.stretched = true;
    row.anchors = 2;
    row.during = [](Player& player) {
      player.pullBlocks(30);
      player.edit([](timeline::fixtures::ProjectRecords& records) {
        records.record(model::Table::mixData, "m0")["pitch"] = -3;
      });
      for (int wait = 0; wait < 5000 && player.engine->splices() == 0; ++wait) std::this_thread::sleep_for(1ms);
    };
    row.states = {"state 1", "state 2", "state 3"};
    row.check = [](Player& player, const OneClip&) {
      const EngineStatistics statistics = player.engine->statsSnapshot();
      EXPECT_EQ(statistics.editsSpliced, 1u);
      EXPECT_GE(statistics.conversationsRestarted, 1u) << "the new pitch needs a new stretcher";
      EXPECT_GE(statistics.conversationsRetired, 1u) << "the old pitch's stretcher sounds out and goes";
    };
    table.push_back(row);
  }
  {
    // Premixes that take longer than the beats they serve make the stretcher late.
    Row row;
    row.name = "a stretched play whose premixes are slow";
    row.stretched = true;
    row.configure = [](EngineOptions& options) {
      options.live.feedCallback = [] { std::this_thread::sleep_for(150ms); };
    };
    row.during = [](Player& player) {
      EXPECT_TRUE(player.pullPaced([&] { return player.engine->statsSnapshot().lateStretches > 0; }));
      EXPECT_TRUE(player.pullPaced([&] { return !player.blocks.empty(); }));
    };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.check = [](Player& player, const OneClip&) {
      EXPECT_EQ(player.engine->statsSnapshot().lateStretches, 0u) << "the stop resets the count";
    };
    table.push_back(row);
  }
  {
    // The loop's jump is pending whenever beat 7 is posted: preview mode skips nothing.
    Row row;
    row.name = "preview mode in a loop";
    row.endCue = 31.0;
    row.before = [](Player& player) {
      player.engine->setPreviewMode(PreviewModeSettings{true, false, 0.0});
      player.loop(8, 16);
    };
    row.during = [](Player& player) { player.pullBlocks(260); };
    row.stopAfter = true;
    row.states = {"state 1", "state 2", "state 0"};
    row.check = [](Player& player, const OneClip&) {
      int jumps = 0;
      double previous = 0.0;
      for (const AudioBlock& block : player.blocks) {
        if (block.meta.endFlag != 0) continue;
        EXPECT_LT(block.meta.beat, 16.5);
        if (block.meta.beat < previous - 2.0) ++jumps;
        previous = block.meta.beat;
      }
      EXPECT_GE(jumps, 1);
    };
    table.push_back(row);
  }
  return table;
}

TEST_P(LivePlayTest, RequestsAsRowsOfOneTable) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    timeline::fixtures::TrackShape track;
    if (row.endCue) track.endCue = *row.endCue;
    OneClip mix(16.0, track);
    if (row.stretched) mix.records.record(model::Table::mixData, "m0")["pitch"] = 2;
    Player player(GetParam(), mix, row.load, row.configure);
    player.mix = &mix;
    if (row.before) row.before(player);
    PlayOptions options;
    options.startBeat = row.startBeat;
    player.engine->requestPlay(options);
    if (row.during) row.during(player);
    if (row.stopAfter) {
      player.engine->requestStop();
      EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
    } else {
      EXPECT_TRUE(player.pullUntil([&] {
        return player.inState(kPlayFailed) || (player.inState(kPlayEnded) && !player.engine->livePlayActive());
      }));
    }
    player.pull();
    EXPECT_EQ(player.events.events(), row.states);
    EXPECT_EQ(player.engine->playNotes(), row.notes);
    EXPECT_EQ(player.anchors().size(), row.anchors);
    if (row.anchors > 0) {
      EXPECT_TRUE(player.startTiming.flag);
      EXPECT_EQ(player.anchors().front(), static_cast<std::uint64_t>(player.startTiming.values[0]))
          << "the first block is the play's anchor";
    }
    if (row.check) row.check(player, mix);
  }
}

// A stop leaves up to a ring of its play's blocks queued; the next play's first block is the first
// one the device hears after them.
TEST_P(LivePlayTest, TheNextPlayIsHeardWithoutTheBlocksAStopLeftQueued) {
  OneClip mix;
  Player player(GetParam(), mix);
  player.engine->requestPlay(PlayOptions{});
  ASSERT_TRUE(player.pullBlocks(10));
  const auto first = static_cast<std::uint64_t>(player.startTiming.values[0]);
  // Nothing is pulled meanwhile: the render fills the ring.
  for (int wait = 0; wait < 5000 && player.engine->outputRing().queued() < 2; ++wait) std::this_thread::sleep_for(1ms);
  player.engine->requestStop();
  for (int wait = 0; wait < 5000 && !player.inState(kPlayIdle); ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(player.inState(kPlayIdle));
  ASSERT_GE(player.engine->outputRing().queued(), 2u) << "the stopped play's blocks are still queued";

  const std::size_t before = player.blocks.size();
  player.engine->requestPlay(PlayOptions{});
  for (int wait = 0; wait < 20000 && !(player.engine->lastTiming().flag &&
                                       static_cast<std::uint64_t>(player.engine->lastTiming().values[0]) != first);
       ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  const auto second = static_cast<std::uint64_t>(player.engine->lastTiming().values[0]);
  ASSERT_NE(second, first);
  ASSERT_TRUE(player.pullBlocks(before + 10));
  for (std::size_t index = before; index < player.blocks.size(); ++index) {
    ASSERT_EQ(player.blocks[index].meta.anchorId, second) << "block " << index - before << " after the stop";
  }
  EXPECT_EQ(player.blocks[before].meta.sequence, 0u) << "the new play is heard from its first block";
  EXPECT_EQ(player.engine->statsSnapshot().playHeard.record.ringBlocks, 0)
      << "the first block of the new play was queued behind nothing that the device plays";
  player.engine->requestStop();
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
}

// A stop that comes after a step's last look at the interrupt and before the next step reads the
// render's count (the step hook runs just there), while the device takes no blocks: the render has
// nothing more to do, so the play's wait for its next block must end on the stop itself.
TEST_P(LivePlayTest, AStopJustBeforeAStepReadsTheRenderCountEndsThePlayWhileNothingIsPulled) {
  OneClip mix;
  std::atomic<Engine::Impl*> playing{nullptr};
  std::atomic<bool> armed{false};
  std::atomic<bool> stopAsked{false};
  Player player(GetParam(), mix, true, [&](EngineOptions& options) {
    // As the application plays: the steps wait for the render's next block.
    options.live.waitForCoverage = false;
    options.live.stepHook = [&] {
      Engine::Impl* engine = playing.load();
      if (engine == nullptr || !armed.exchange(false)) return;
      // The render fills the ring up to its target and then waits for the device.
      const OutputRing& ring = engine->outputRing();
      for (int wait = 0; wait < 5000 && ring.queued() < ring.fillTarget().current.load(); ++wait) {
        std::this_thread::sleep_for(1ms);
      }
      engine->requestStop();
      stopAsked.store(true);
    };
  });
  playing.store(player.engine.get());
  player.engine->requestPlay(PlayOptions{});
  ASSERT_TRUE(player.pullBlocks(10)) << "the play started";
  armed.store(true);
  // One block taken: the render makes another and the play steps again, and then nothing is pulled.
  player.pull(1);
  for (int wait = 0; wait < 10000 && !stopAsked.load(); ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(stopAsked.load()) << "no step after the block was taken";
  for (int wait = 0; wait < 3000 && !player.inState(kPlayIdle); ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(player.inState(kPlayIdle)) << "the stop did not end the play in 3 s: state " << player.engine->playState()
                                         << ", stop phase " << player.engine->stopPhase();
  EXPECT_FALSE(player.engine->livePlayActive());
  EXPECT_EQ(player.engine->stopPhase(), -1);
}

INSTANTIATE_TEST_SUITE_P(BothModes, LivePlayTest,
                         ::testing::Values(kMessageThreadRender, kMessageThreadCaller), modeName);

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

// In 'caller' mode a play's set-up waits for the application's thread to build its session; a stop
// that comes first ends the play quietly, and a play after it plays.
TEST(LivePlaySetUpTest, AStopWhileTheSetUpWaitsForTheApplicationEndsThePlayQuietly) {
  OneClip mix;
  testing::RecordingEventSink events;
  EngineOptions options;
  options.messageThread = kMessageThreadCaller;
  options.events = &events;
  auto engine = std::make_unique<Engine::Impl>(std::move(options));
  ASSERT_TRUE(engine->loadProject(mix.records.changeSet()).accepted);
  const std::uint64_t queued = events.workQueued.load();
  engine->requestPlay(PlayOptions{});
  for (int wait = 0; wait < 20000 && events.workQueued.load() == queued; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_GT(events.workQueued.load(), queued) << "the set-up asked for the message thread";
  engine->requestStop();
  for (int wait = 0; wait < 5000 && !(engine->playState() == kPlayIdle && events.lastStateIs(kPlayIdle)); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(events.events(), (std::vector<std::string>{"state 1", "state 0"}));
  EXPECT_TRUE(engine->playNotes().empty());
  EXPECT_FALSE(engine->livePlayActive());

  auto pump = std::make_unique<ApplicationPump>(*engine);
  engine->requestPlay(PlayOptions{});
  for (int wait = 0; wait < 20000 && engine->playState() != kPlayPlaying; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(engine->playState(), kPlayPlaying);
  engine->requestStop();
  for (int wait = 0; wait < 20000 && engine->playState() != kPlayIdle; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(engine->playState(), kPlayIdle);
  EXPECT_TRUE(engine->playNotes().empty());
  pump.reset();
  engine.reset();
}

// Samples that the stream cache of a running play drops are freed by the play's steps on the control
// thread, not where the cache drops them.
TEST(LivePlayReleaseTest, SamplesThePlaysCacheDropsAreFreedOffTheRenderThread) {
  OneClip mix;
  Player player(kMessageThreadRender, mix);
  player.engine->requestPlay(PlayOptions{});
  ASSERT_TRUE(player.pullBlocks(5));
  std::mutex mutex;
  std::vector<std::string> freedOn;
  const auto buffer = [&] {
    return std::shared_ptr<const std::vector<float>>(new std::vector<float>(64, 0.25f),
                                                     [&](const std::vector<float>* samples) {
                                                       char name[16] = {};
                                                       pthread_getname_np(pthread_self(), name, sizeof name);
                                                       std::lock_guard lock(mutex);
                                                       freedOn.emplace_back(name);
                                                       delete samples;
                                                     });
  };
  player.engine->postRender(detail::CachePutShared{"dropped", 5, 0, 64, buffer(), buffer()});
  player.engine->postRender(detail::CacheWake{"dropped", 5, 0, true});
  const auto freed = [&] {
    std::lock_guard lock(mutex);
    return freedOn.size();
  };
  EXPECT_TRUE(player.pullUntil([&] { return freed() == 2; }));
  EXPECT_EQ(freedOn, (std::vector<std::string>{"tso.ctl", "tso.ctl"}));
  player.engine->requestStop();
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
}

// A source decoded at its own rate plays at its pitch and on the beat grid, whatever that rate, at
// the clip's tempo and stretched to another: the right side's 660 Hz tone within 0.1 %, the clicks
// of the left side on their beats in the mix.
TEST(LivePlaySampleRateTest, ASourceAtItsOwnRatePlaysAtItsPitchOnTheBeats) {
  struct Case {
    std::int32_t rate;
    double mixBpm;
  };
  const Case cases[] = {{48000, -1}, {96000, -1}, {22050, -1}, {44100, 100}, {48000, 100}, {96000, 100}, {22050, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz at mix tempo " + std::to_string(c.mixBpm));
    timeline::fixtures::TrackShape track;
    track.endCue = 12;
    track.mixBpm = c.mixBpm;
    OneClip mix(c.rate, 8.0, track);
    Player player(kMessageThreadRender, mix);
    player.engine->requestPlay(PlayOptions{});
    ASSERT_TRUE(player.pullUntil([&] { return player.ended(); }));
    EXPECT_TRUE(player.engine->playNotes().empty()) << player.engine->playNotes().front();
    const std::unique_ptr<schedule::testing::PlannedMix> planned = schedule::testing::prepare(mix.records);
    const timeline::runtime::BeatMap& beats = planned->settled.beatMap;
    // The output by mix time: the blocks' frames carry the equaliser's delay.
    std::vector<double> times;
    std::vector<float> left, right;
    for (const AudioBlock& block : player.blocks) {
      if (block.meta.endFlag != 0) continue;
      for (long frame = 0; frame < kBlockFrames; ++frame) {
        times.push_back(block.meta.mixTime + (static_cast<double>(frame) - kEqualiserLatencyFrames) / kSampleRate);
        left.push_back(block.samples[2 * frame]);
        right.push_back(block.samples[2 * frame + 1]);
      }
    }
    ASSERT_FALSE(times.empty());
    const double lastBeat = beats.secondsAt(12);  // the end cue
    double firstCrossing = -1, lastCrossing = -1;
    std::int64_t crossings = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      if (times[i] < beats.secondsAt(1) || times[i] > lastBeat - 0.5) continue;
      if (right[i - 1] < 0 && right[i] >= 0) {
        const double at = times[i - 1] + right[i - 1] / (right[i - 1] - right[i]) / kSampleRate;
        if (firstCrossing < 0) firstCrossing = at;
        lastCrossing = at;
        ++crossings;
      }
    }
    ASSERT_GT(crossings, 1000);
    EXPECT_NEAR(static_cast<double>(crossings - 1) / (lastCrossing - firstCrossing), 660.0, 0.66);

    // Each click's time: the centre of the left side's energy near its beat, less half the click.
    // A stretcher spreads a click over a few milliseconds around its beat (at 44100 Hz as at any
    // other rate): there each click keeps within 1.5 ms, and their mean within 1 ms.
    const double each = c.mixBpm > 0 ? 0.0015 : 0.001;
    double offsets = 0;
    for (std::int32_t beat = 1; beat <= 11; ++beat) {
      const double at = beats.secondsAt(beat);
      const auto from = std::lower_bound(times.begin(), times.end(), at - 0.05) - times.begin();
      const auto to = std::lower_bound(times.begin(), times.end(), at + 0.05) - times.begin();
      double energy = 0, moment = 0;
      for (auto i = from; i < to; ++i) {
        const double e = double(left[static_cast<std::size_t>(i)]) * left[static_cast<std::size_t>(i)];
        energy += e;
        moment += e * times[static_cast<std::size_t>(i)];
      }
      ASSERT_GT(energy, 0.1) << "the click of beat " << beat;
      const double offset = moment / energy - 0.001 - at;
      EXPECT_NEAR(offset, 0.0, each) << "the click of beat " << beat;
      offsets += offset;
    }
    EXPECT_NEAR(offsets / 11, 0.0, 0.001) << "the clicks' mean";
  }
}

// The signal-to-noise of a plane over [from, to) against tones of the given frequencies: in each
// window a least-squares fit of a cosine and a sine at every frequency (so a stretcher's phase does
// not count), the fitted part the signal and the rest the noise.
double toneSnr(const std::vector<float>& plane, std::size_t from, std::size_t to, const std::vector<double>& tones) {
  constexpr std::size_t kWindow = 2048;
  const std::size_t n = 2 * tones.size();
  double signal = 0, residual = 0;
  for (std::size_t start = from; start + kWindow <= to; start += kWindow) {
    std::vector<std::vector<double>> basis(n, std::vector<double>(kWindow));
    for (std::size_t t = 0; t < tones.size(); ++t) {
      const double w = 2 * std::numbers::pi * tones[t] / kSampleRate;
      for (std::size_t k = 0; k < kWindow; ++k) {
        basis[2 * t][k] = std::cos(w * static_cast<double>(start + k));
        basis[2 * t + 1][k] = std::sin(w * static_cast<double>(start + k));
      }
    }
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < kWindow; ++k) {
        for (std::size_t j = 0; j < n; ++j) a[i][j] += basis[i][k] * basis[j][k];
        a[i][n] += basis[i][k] * plane[start + k];
      }
    }
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t r = c + 1; r < n; ++r) {
        const double factor = a[r][c] / a[c][c];
        for (std::size_t j = c; j <= n; ++j) a[r][j] -= factor * a[c][j];
      }
    }
    std::vector<double> x(n);
    for (std::size_t r = n; r-- > 0;) {
      double sum = a[r][n];
      for (std::size_t j = r + 1; j < n; ++j) sum -= a[r][j] * x[j];
      x[r] = sum / a[r][r];
    }
    for (std::size_t k = 0; k < kWindow; ++k) {
      double fitted = 0;
      for (std::size_t j = 0; j < n; ++j) fitted += x[j] * basis[j][k];
      signal += fitted * fitted;
      residual += (plane[start + k] - fitted) * (plane[start + k] - fitted);
    }
  }
  return 10 * std::log10(signal / std::max(residual, 1e-30));
}

// A file not at 44.1 kHz plays live as ffmpeg converts it: its two tones carry a signal-to-noise
// within 6 dB of its all-44.1-kHz twin's (the file through `ffmpeg -ar 44100`, as floats) played
// the same way, at the clip's tempo and stretched, in every codec at the rates it takes; and a
// 30-kHz tone of an 88.2, 96 or 192-kHz file does not fold into the band.
TEST(LivePlaySampleRateTest, ASourceNotAt44100PlaysAsFfmpegConvertsIt) {
  codec::testing::TempFolder folder;
  const std::vector<double> tones{997.0, 7919.0};
  const auto play = [&](const fs::path& file, std::int32_t rate, double mixBpm) {
    timeline::fixtures::TrackShape track;
    track.endCue = 12;
    track.mixBpm = mixBpm;
    OneClip mix(file, rate, 8.0, track);
    Player player(kMessageThreadRender, mix);
    player.engine->requestPlay(PlayOptions{});
    EXPECT_TRUE(player.pullUntil([&] { return player.ended(); }));
    const std::unique_ptr<schedule::testing::PlannedMix> planned = schedule::testing::prepare(mix.records);
    const timeline::runtime::BeatMap& beats = planned->settled.beatMap;
    std::vector<float> left;
    std::size_t from = 0, to = 0;
    for (const AudioBlock& block : player.blocks) {
      if (block.meta.endFlag != 0) continue;
      for (long frame = 0; frame < kBlockFrames; ++frame) {
        const double time = block.meta.mixTime + (static_cast<double>(frame) - kEqualiserLatencyFrames) / kSampleRate;
        if (time < beats.secondsAt(2)) from = left.size() + 1;
        if (time < beats.secondsAt(11)) to = left.size() + 1;
        left.push_back(block.samples[2 * frame]);
      }
    }
    return std::tuple{left, from, to};
  };
  const std::string twoTones = "0.35*sin(2*PI*997*t)+0.35*sin(2*PI*7919*t)";
  struct Format {
    const char* ending;
    std::vector<std::string> encode;
    std::vector<std::int32_t> rates;  // those the codec takes: MP3 none above 48 kHz, AAC none above 96
  };
  const std::vector<Format> formats{
      {"wav", {"-c:a", "pcm_s24le"}, {32000, 48000, 96000, 22050, 192000}},
      {"flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}, {32000, 48000, 96000, 22050, 192000}},
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "160k"}, {32000, 48000, 22050}},
      {"m4a", {"-c:a", "aac", "-b:a", "256k"}, {32000, 48000, 96000, 22050}},
      {"opus", {"-c:a", "libopus", "-b:a", "256k"}, {48000}},
  };
  for (const Format& format : formats) {
    for (const std::int32_t rate : format.rates) {
      const std::string name = "tones-" + std::to_string(rate) + "." + format.ending;
      const fs::path file = folder.file(name);
      const fs::path twin = folder.file(name + ".twin.wav");
      std::vector<std::string> make{"-f", "lavfi", "-i",
                                    "aevalsrc=" + twoTones + "|" + twoTones + ":s=" + std::to_string(rate) + ":d=8"};
      make.insert(make.end(), format.encode.begin(), format.encode.end());
      make.push_back(file.string());
      codec::testing::ffmpeg(make);
      codec::testing::ffmpeg({"-i", file.string(), "-ar", "44100", "-c:a", "pcm_f32le", twin.string()});
      for (const double mixBpm : {-1.0, 100.0}) {
        SCOPED_TRACE(name + " at mix tempo " + std::to_string(mixBpm));
        const auto [heard, from, to] = play(file, rate, mixBpm);
        const auto [reference, referenceFrom, referenceTo] = play(twin, 44100, mixBpm);
        ASSERT_GT(to, from + 44100);
        const double snr = toneSnr(heard, from, to, tones);
        const double twinSnr = toneSnr(reference, referenceFrom, referenceTo, tones);
        EXPECT_GT(twinSnr, 25.0);
        EXPECT_GE(snr, twinSnr - 6.0) << "the source at " << snr << " dB, its twin at " << twinSnr << " dB";
      }
    }
  }
  // A 30-kHz tone beside a 997-Hz one: sampled at 44.1 kHz without a filter it would fold to 14.1 kHz.
  const auto amplitude = [](const std::vector<float>& plane, std::size_t from, std::size_t to, double frequency) {
    double re = 0, im = 0;
    const double w = 2 * std::numbers::pi * frequency / kSampleRate;
    for (std::size_t i = from; i < to; ++i) {
      re += plane[i] * std::cos(w * static_cast<double>(i));
      im += plane[i] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
  };
  for (const auto& [rate, ending] : {std::pair{88200, "wav"}, std::pair{96000, "flac"}, std::pair{192000, "wav"}}) {
    const fs::path high = folder.file("ultrasonic-" + std::to_string(rate) + "." + ending);
    codec::testing::ffmpeg({"-f", "lavfi", "-i",
                            "aevalsrc=0.4*sin(2*PI*997*t)+0.4*sin(2*PI*30000*t):s=" + std::to_string(rate) + ":d=8",
                            "-ac", "2", high.string()});
    for (const double mixBpm : {-1.0, 100.0}) {
      SCOPED_TRACE(high.filename().string() + " at mix tempo " + std::to_string(mixBpm));
      const auto [heard, from, to] = play(high, rate, mixBpm);
      // Against the band's tone as it plays (the live output sits 3 dB below the file's level).
      const double kept = amplitude(heard, from, to, 997.0);
      EXPECT_GT(kept, 0.2) << "the band's tone";
      EXPECT_LT(amplitude(heard, from, to, kSampleRate - 30000.0) / kept, 2.5e-4) << "the 30-kHz tone folds to 14.1 kHz";
    }
  }
}

// The mix exported to a 32-bit float WAV, as floats.
std::vector<float> exportedMix(const OneClip& mix, const fs::path& file, bool elastique = false) {
  Player exporter(kMessageThreadRender, mix);
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{file, 0, 32, 320};
  options.elastique = elastique;
  exporter.engine->exportProject(nullptr, std::move(options));
  return codec::testing::ffmpegDecode(file);
}

// The least, over the alignments of the blocks' mix times with the file's frames (within 2048
// frames), of the largest difference of the chosen blocks from the file.
double closestToFile(const std::vector<AudioBlock>& blocks, const std::vector<std::size_t>& chosen,
                     const std::vector<float>& file) {
  double best = std::numeric_limits<double>::infinity();
  for (long shift = -2048; shift <= 2048; ++shift) {
    double worst = 0.0;
    for (std::size_t c = 0; c < chosen.size() && worst < best; ++c) {
      const AudioBlock& block = blocks[chosen[c]];
      const long first = std::lround(block.meta.mixTime * kSampleRate) + shift;
      for (long frame = 0; frame < kBlockFrames && worst < best; ++frame) {
        const long at = first + frame;
        if (at < 0 || static_cast<std::size_t>(2 * at + 1) >= file.size()) continue;
        for (int channel = 0; channel < 2; ++channel) {
          worst = std::max(worst, static_cast<double>(std::fabs(block.samples[2 * frame + channel] -
                                                                file[static_cast<std::size_t>(2 * at + channel)])));
        }
      }
    }
    best = std::min(best, worst);
  }
  return best;
}

// The live play stretches with the stretcher the play options choose: a pitched track played with
// élastique is, sample for sample, the export of the same project with élastique, and nowhere the
// export with Rubber Band.
TEST(LivePlayElastiqueTest, APitchedPlayWithElastiqueSoundsAsTheExportWithElastique) {
  OneClip mix;
  mix.records.record(model::Table::mixData, "m0")["pitch"] = 2;
  const std::vector<float> withElastique = exportedMix(mix, mix.folder.file("elastique.wav"), true);
  const std::vector<float> withRubberBand = exportedMix(mix, mix.folder.file("rubberband.wav"), false);
  Player player(kMessageThreadRender, mix);
  PlayOptions options;
  options.elastique = true;
  player.engine->requestPlay(options);
  ASSERT_TRUE(player.pullUntil([&] { return player.ended(); }));
  // The middle of the play.
  std::vector<std::size_t> middle;
  for (std::size_t index = 40; index + 40 < player.blocks.size(); index += 7) middle.push_back(index);
  EXPECT_LE(closestToFile(player.blocks, middle, withElastique), 1e-6);
  EXPECT_GT(closestToFile(player.blocks, middle, withRubberBand), 0.01);
}

// A play that starts deep inside a stretched clip, from its start or by a seek, starts its
// stretcher a beat before the first beat it plays, not at the clip's start: the stretchers set up
// for it are asked for no beat the play skipped, so the play is ready without stretching them.
TEST(LivePlayStretchStartTest, APlayFromInsideAStretchedClipStretchesNoBeatItSkips) {
  constexpr double kTarget = 80.0;
  struct Row {
    const char* name;
    bool seek;
  };
  for (const Row row : {Row{"a play from the beat", false}, Row{"a seek to the beat", true}}) {
    SCOPED_TRACE(row.name);
    OneClip mix(60.0);
    mix.records.record(model::Table::mixData, "m0")["pitch"] = 2;
    Player player(kMessageThreadRender, mix);
    core::trace::start(core::trace::StartOptions{});
    std::int64_t askedAt = core::trace::now();
    PlayOptions options;
    if (!row.seek) options.startBeat = static_cast<std::int32_t>(kTarget);
    player.engine->requestPlay(options);
    ASSERT_TRUE(player.pullBlocks(4));
    if (row.seek) {
      askedAt = core::trace::now();
      player.seek(kTarget);
      ASSERT_TRUE(player.pullUntil([&] { return player.anchors().size() == 2; }));
    }
    ASSERT_TRUE(
        player.pullUntil([&] { return !player.blocks.empty() && player.blocks.back().meta.beat > kTarget + 2; }));
    player.engine->requestStop();
    EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
    core::trace::stop();
    // The stretchers set up after the request and the beats asked of each.
    std::vector<std::int64_t> setUp;
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;
    core::trace::visit({}, [&](const core::trace::EventView& event) {
      if (event.kind != static_cast<std::int32_t>(core::trace::EventKind::Complete) || event.start < askedAt) return;
      if (event.name == "stretch setup") setUp.push_back(event.argValue1);
      if (event.name == "stretch request") asked.emplace_back(event.argValue1, event.argValue2);
    }, true);
    core::trace::discard();
    ASSERT_FALSE(setUp.empty()) << "a stretcher was set up for the play";
    std::optional<std::int64_t> lowest;
    for (const auto& [conversation, beat] : asked) {
      if (std::find(setUp.begin(), setUp.end(), conversation) == setUp.end()) continue;
      lowest = std::min(lowest.value_or(beat), beat);
    }
    ASSERT_TRUE(lowest) << "the stretchers set up for the play were asked for beats";
    EXPECT_GE(*lowest, kTarget - 2);
  }
}

// An edit that adds a control and renumbers none hands the channels the new control table at once:
// near the play's end, where no beat is left to splice the revision into, the track's channel
// knows the added multi-effect parameter's default from the next block on.
TEST(LivePlayControlTableTest, AnEditThatOnlyAddsAControlReachesTheChannelsWithoutASplice) {
  OneClip mix;
  const auto parameter = [](const std::string& name, double value) {
    return nlohmann::json{{"controlName", name}, {"definition", "Float"}, {"group", "fx"}, {"defVal", value}};
  };
  mix.records.project()["multiEffectList"] =
      nlohmann::json::array({{{"id", "fxA"}, {"parameters", nlohmann::json::array({parameter("cutoff", 0.0)})}}});
  Player player(kMessageThreadRender, mix);
  player.mix = &mix;
  core::trace::StartOptions recording;
  recording.mode = core::trace::Mode::traceWithTaps;
  recording.tapDirectory = mix.folder.file("taps");
  core::trace::start(recording);
  // The channels' values of the dynamic controls the edit can number, in each block.
  std::vector<core::trace::TracedControl> traced;
  for (std::int32_t number = 1024; number < 1032; ++number) traced.push_back({std::to_string(number), number});
  core::trace::setTracedControls(traced);
  PlayOptions options;
  options.startBeat = 30;
  player.engine->requestPlay(options);
  ASSERT_TRUE(player.pullUntil([&] { return !player.blocks.empty() && player.blocks.back().meta.beat > 31.0; },
                               60s, 1));
  ASSERT_LT(player.blocks.back().meta.beat, 31.1);
  const std::int64_t editedAt = core::trace::now();
  player.edit([&](timeline::fixtures::ProjectRecords& records) {
    records.project()["multiEffectList"][0]["parameters"].push_back(parameter("drive", 0.7));
  });
  for (int wait = 0; wait < 5000 && player.engine->playNotes().empty(); ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(player.engine->playNotes(),
            (std::vector<std::string>{"records revision 2 was not spliced into the play: no beat left to take it"}));
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayEnded) && !player.engine->livePlayActive(); }));
  core::trace::stop();
  std::size_t before = 0;
  std::size_t after = 0;
  std::size_t added = 0;
  core::trace::visit({}, [&](const core::trace::EventView& event) {
    if (event.kind != static_cast<std::int32_t>(core::trace::EventKind::Counter) || event.name != "channel:0 controls") {
      return;
    }
    const nlohmann::json values = nlohmann::json::parse("{" + std::string(event.args) + "}");
    bool knowsDrive = false;
    for (const auto& [number, value] : values.items()) knowsDrive = knowsDrive || value == 0.7;
    ++(event.start < editedAt ? before : after);
    if (knowsDrive) {
      EXPECT_GE(event.start, editedAt) << "no block knows the control before the edit";
      ++added;
    }
  }, true);
  core::trace::discard();
  core::trace::setTracedControls({});
  EXPECT_GT(before, 0u);
  ASSERT_GT(after, 0u);
  EXPECT_GT(added, 0u) << "the blocks after the edit know the added control";
  EXPECT_EQ(player.engine->splices(), 0u);
}

// A play traced with two channel sets: one scope for its set-up, one for each step, and the cuts of
// the slots that the seeks' segments take from the segments they replaced, which still sound out.
TEST(LivePlayTraceTest, TheSetUpEachStepAndEachSlotCutAreTraced) {
  OneClip mix;
  Player player(kMessageThreadRender, mix, true, [](EngineOptions& options) { options.live.liveChannelSets = 2; });
  core::trace::start(core::trace::StartOptions{});
  player.engine->requestPlay(PlayOptions{});
  ASSERT_TRUE(player.pullBlocks(20));
  player.seek(20.0);
  ASSERT_TRUE(player.pullUntil([&] { return player.anchors().size() == 2; }));
  player.seek(8.0);
  ASSERT_TRUE(player.pullUntil([&] { return player.anchors().size() == 3; }));
  player.engine->requestStop();
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
  core::trace::stop();
  std::size_t setUps = 0;
  std::size_t steps = 0;
  std::vector<nlohmann::json> cuts;
  core::trace::visit({}, [&](const core::trace::EventView& event) {
    if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Complete)) {
      if (event.name == "play setup") ++setUps;
      if (event.name == "play step") ++steps;
    }
    if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Instant) && event.name == "slot cut") {
      cuts.push_back(nlohmann::json::parse("{" + std::string(event.args) + "}"));
    }
  }, true);
  core::trace::discard();
  EXPECT_TRUE(player.engine->playNotes().empty()) << player.engine->playNotes().front();
  EXPECT_EQ(setUps, 1u);
  EXPECT_GT(steps, 10u);
  // With so few sets every step also fades out the replaced segment that would end last.
  ASSERT_FALSE(cuts.empty()) << "the second seek's segment takes a replaced segment's slot";
  std::uint64_t faded = 0;
  for (const nlohmann::json& cut : cuts) {
    EXPECT_TRUE(cut["slot"] == 0 || cut["slot"] == 1) << cut.dump();
    EXPECT_TRUE(cut["fade"] == 0 || cut["fade"] == 0.05) << cut.dump();
    if (cut["fade"] != 0) ++faded;
  }
  const EngineStatistics statistics = player.engine->statsSnapshot();
  EXPECT_EQ(statistics.fadedCuts, faded);
  EXPECT_EQ(statistics.immediateCuts, cuts.size() - faded);
}

// The engine's feed setting is how many beats behind the play a feed keeps what it put: with 2, a
// stretched track's blocks leave the stream cache soon after they played; with the session's 128
// the whole play's stay.
TEST(LivePlayFeedSettingTest, TheFeedKeepsItsBlocksAsManyBeatsAsTheSettingSays) {
  const auto keptNearTheEnd = [](std::uint64_t feedSetting) {
    OneClip mix;
    mix.records.record(model::Table::mixData, "m0")["pitch"] = 2;
    Player player(kMessageThreadRender, mix, true,
                  [feedSetting](EngineOptions& options) { options.feedSetting = feedSetting; });
    player.engine->requestPlay(PlayOptions{});
    EXPECT_TRUE(player.pullUntil([&] { return !player.blocks.empty() && player.blocks.back().meta.beat > 28.0; }));
    const core::memory::Report report = core::memory::report({});
    player.engine->requestStop();
    EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
    return report.categories[static_cast<std::size_t>(core::memory::Category::streamCache)].heap.current;
  };
  const std::int64_t few = keptNearTheEnd(2);
  const std::int64_t many = keptNearTheEnd(128);
  EXPECT_GT(many, 0);
  EXPECT_LT(few * 3, many) << few << " bytes kept 2 beats behind, " << many << " 128 beats behind";
}

// A source whose chunks are resampled plays live as it exports, sample for sample, from its start
// and after a seek into a chunk decoded on its own: Vorbis at 88.2 and 96 kHz (whose resampler
// takes in more than a resume point carries), MP3s joined from files at two rates (the chunk that
// the seek lands in holds the join) and a chained Ogg at two rates (decoded whole).
TEST(LivePlayResampledChunksTest, PlaysAsTheExportSampleForSample) {
  codec::testing::TempFolder folder;
  constexpr double kSeconds = 10.0;
  const auto clicks = [&](const std::string& name, std::int32_t rate, double seconds,
                          const std::vector<std::string>& encode) {
    return codec::testing::makeClicks(folder.file(name), rate, 2, seconds, encode);
  };
  const auto joined = [&](const std::string& name, std::int32_t first, std::int32_t second,
                          const std::vector<std::string>& encode) {
    return codec::testing::joinBytes(folder.file(name), {clicks("first-" + name, first, kSeconds / 2, encode),
                                                         clicks("second-" + name, second, kSeconds / 2, encode)});
  };
  const std::vector<std::string> mp3{"-c:a", "libmp3lame", "-b:a", "192k"};
  const struct {
    fs::path file;
    std::int32_t rate;  // as the record gives it: the file's first rate
  } cases[] = {
      {clicks("96k-q2.ogg", 96000, kSeconds, {"-c:a", "libvorbis", "-q:a", "2"}), 96000},
      {clicks("96k-q6.ogg", 96000, kSeconds, {"-c:a", "libvorbis", "-q:a", "6"}), 96000},
      {clicks("88k.ogg", 88200, kSeconds, {"-c:a", "libvorbis"}), 88200},
      {joined("44100-48000.mp3", 44100, 48000, mp3), 44100},
      {joined("48000-44100.mp3", 48000, 44100, mp3), 48000},
      {joined("44100-48000.ogg", 44100, 48000, {"-c:a", "libvorbis"}), 44100},
  };
  for (const auto& c : cases) {
    timeline::fixtures::TrackShape track;
    track.endCue = 2 * kSeconds - 2;
    OneClip mix(c.file, c.rate, kSeconds, track);
    const std::vector<float> exported = exportedMix(mix, folder.file(c.file.filename().string() + ".export.wav"));
    for (const bool seek : {false, true}) {
      SCOPED_TRACE(c.file.filename().string() + (seek ? " after a seek to beat 9" : " from its start"));
      Player player(kMessageThreadRender, mix);
      player.engine->requestPlay(PlayOptions{});
      if (seek) {
        ASSERT_TRUE(player.pullBlocks(20));
        player.seek(9.0);
      }
      ASSERT_TRUE(player.pullUntil([&] { return player.ended(); }));
      EXPECT_TRUE(player.engine->playNotes().empty()) << player.engine->playNotes().front();
      // Every block of the play's last segment, past a seek's fade.
      const std::uint64_t last = player.anchors().back();
      std::vector<std::size_t> chosen;
      double firstBeat = -1.0;
      for (std::size_t index = 0; index < player.blocks.size(); ++index) {
        const BlockMetadata& meta = player.blocks[index].meta;
        if (meta.endFlag != 0 || meta.anchorId != last) continue;
        if (firstBeat < 0) firstBeat = meta.beat;
        if (!seek || meta.beat > firstBeat + 1.5) chosen.push_back(index);
      }
      ASSERT_GT(chosen.size(), static_cast<std::size_t>(3.0 / kBlockSeconds));
      EXPECT_LE(closestToFile(player.blocks, chosen, exported), 1e-6);
    }
  }
}


// Premixes pass while it is open and wait in it while it is shut: the stretched audio is held back
// for as long as the test wants.
class PremixGate {
 public:
  void shut() { open_.store(0); }
  void open() {
    open_.store(1);
    open_.notify_all();
  }
  void pass() {
    waiting_.fetch_add(1);
    for (std::int32_t open = open_.load(); open == 0; open = open_.load()) open_.wait(open);
    waiting_.fetch_sub(1);
  }
  bool holds() const { return waiting_.load() > 0; }

 private:
  std::atomic<std::int32_t> open_{1};
  std::atomic<std::int32_t> waiting_{0};
};

// The render thread's turns while a block is due, and the CPU time it has used.
class RenderTurns {
 public:
  void turn() {
    if (turns_.fetch_add(1) == 0) {
      pthread_getcpuclockid(pthread_self(), &clock_);
      known_.store(true);
    }
  }
  std::uint64_t turns() const { return turns_.load(); }
  double cpuSeconds() const {
    timespec used{};
    if (!known_.load() || clock_gettime(clock_, &used) != 0) return 0.0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }

 private:
  std::atomic<std::uint64_t> turns_{0};
  std::atomic<bool> known_{false};
  clockid_t clock_{};
};

// A stretched play whose premixes are shut out after its first blocks: as the application plays
// (the render may go as far as the audio reaches), pulled until the render stands still, its
// position unmoved for half a second with the ring empty. False after the time limit.
struct StarvedPlay {
  StarvedPlay() : mix(16.0) {
    mix.records.record(model::Table::mixData, "m0")["pitch"] = 2;
    player = std::make_unique<Player>(kMessageThreadRender, mix, true, [this](EngineOptions& options) {
      options.live.waitForCoverage = false;
      options.live.feedCallback = [this] { gate.pass(); };
      options.live.renderHook = [this] { turns.turn(); };
    });
  }
  ~StarvedPlay() {
    gate.open();
    player.reset();
  }
  bool standStill() {
    player->engine->requestPlay(PlayOptions{});
    if (!player->pullBlocks(40)) return false;
    gate.shut();
    double position = -1.0;
    auto since = std::chrono::steady_clock::now();
    return player->pullUntil([&] {
      const auto now = std::chrono::steady_clock::now();
      if (position != player->engine->playPosition() || player->engine->outputRing().queued() > 0 || !gate.holds()) {
        position = player->engine->playPosition();
        since = now;
      }
      return now - since > 500ms;
    });
  }

  OneClip mix;
  PremixGate gate;
  RenderTurns turns;
  std::unique_ptr<Player> player;
};

// While the render waits for audio that the feed has not put yet, its thread sleeps until
// something comes (as a device pulls, once a period): it neither turns over and over nor burns a
// core that the feed's own threads may need to bring that audio. The play goes on as soon as the
// audio comes, without a gap, and a stop while it waits ends the play at once.
TEST(LivePlayStarvedTest, ARenderWaitingForAudioSleepsUntilItComes) {
  StarvedPlay play;
  Player& player = *play.player;
  ASSERT_TRUE(play.standStill()) << "the render never stood still; position " << player.engine->playPosition();
  const double heldAt = player.engine->playPosition();
  const std::size_t heard = player.blocks.size();
  const std::uint64_t turnsBefore = play.turns.turns();
  const double cpuBefore = play.turns.cpuSeconds();
  const auto began = std::chrono::steady_clock::now();
  // A second at a device's pace: a pull every 10 ms.
  while (std::chrono::steady_clock::now() - began < 1s) {
    player.pull(1);
    std::this_thread::sleep_for(10ms);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::uint64_t turns = play.turns.turns() - turnsBefore;
  const double cpu = play.turns.cpuSeconds() - cpuBefore;
  // Audio the stretchers still held may have come meanwhile, a block a pull at most; a spinning
  // render turns every few microseconds.
  const std::string seen = std::to_string(turns) + " turns, " + std::to_string(cpu) + " s of CPU in " +
                           std::to_string(wall) + " s, " + std::to_string(player.blocks.size() - heard) +
                           " blocks taken, from " + std::to_string(heldAt) + " s to " +
                           std::to_string(player.engine->playPosition()) + " s";
  EXPECT_LT(static_cast<double>(turns), 2000.0 * wall) << seen;
  EXPECT_LT(cpu, 0.25 * wall) << seen;

  play.gate.open();
  ASSERT_TRUE(player.pullBlocks(heard + 40)) << "the play did not go on";
  ASSERT_FALSE(player.ended());
  // Block after block, each a block's time after the one before, across the wait.
  for (std::size_t index = 1; index < player.blocks.size(); ++index) {
    const BlockMetadata& before = player.blocks[index - 1].meta;
    const BlockMetadata& meta = player.blocks[index].meta;
    ASSERT_EQ(meta.sequence, before.sequence + 1) << "block " << index;
    ASSERT_NEAR(meta.time - before.time, kBlockSeconds, 1e-9) << "block " << index;
  }
  EXPECT_EQ(player.blocks.back().meta.readMisses, player.blocks[heard - 1].meta.readMisses)
      << "no block was rendered without its audio";
  player.engine->requestStop();
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }));
}

TEST(LivePlayStarvedTest, AStopWhileTheRenderWaitsForAudioEndsThePlay) {
  StarvedPlay play;
  Player& player = *play.player;
  ASSERT_TRUE(play.standStill()) << "the render never stood still; position " << player.engine->playPosition();
  player.engine->requestStop();
  EXPECT_TRUE(player.pullUntil([&] { return player.inState(kPlayIdle); }, 10s))
      << "state " << player.engine->playState() << ", stop phase " << player.engine->stopPhase();
  EXPECT_TRUE(play.gate.holds()) << "the stop ended while the audio was still held back";
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
