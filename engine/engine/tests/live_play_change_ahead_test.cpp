// A records change that reaches the playing stretched track only far ahead of the play: the track's
// stretcher keeps stretching what did not change and goes on into the change, which the play hears
// right once it gets there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

constexpr int kTrackBeats = 64;
constexpr double kEditedBpm = 124.0;

// Two pitch-shifted (so stretched) tracks of one file, a click on each beat of its 120 bpm grid on
// the left and a tone on the right, the first joined to the second by an 8-beat transition.
struct TwoTracks {
  TwoTracks() {
    source = folder.file("clicks.wav");
    codec::testing::ffmpeg({"-f", "lavfi", "-i",
                            "aevalsrc=0.8*lt(mod(t\\,0.5)\\,0.002)|0.4*sin(2*PI*660*t):s=44100:d=" +
                                std::to_string(kTrackBeats / 2 + 1),
                            "-c:a", "pcm_s16le", source.string()});
    timeline::fixtures::AudioShape shape;
    shape.beats = kTrackBeats;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    for (const char* track : {"m0", "m1"}) {
      records.addMixTrack(track, "a0");
      records.record(model::Table::mixData, track)["pitch"] = 1.0;
    }
    records.addTransition("t0", "m0", 8)["mixTrackAnchor"] = 1;
  }
  codec::testing::TempFolder folder;
  std::filesystem::path source;
  timeline::fixtures::ProjectRecords records;
};

// The left channel of the played blocks from the first one past `fromBeat`, in play order.
std::vector<float> leftFrom(const std::vector<AudioBlock>& blocks, double fromBeat) {
  std::vector<float> left;
  bool started = false;
  for (const AudioBlock& block : blocks) {
    if (block.meta.endFlag != 0) continue;
    started = started || block.meta.beat >= fromBeat;
    if (!started) continue;
    for (long frame = 0; frame < kBlockFrames; ++frame) left.push_back(block.samples[2 * frame]);
  }
  return left;
}

// The median span between clicks (a sample above half the loudest after 0.2 s below it).
std::optional<double> clickSpacingSeconds(const std::vector<float>& left) {
  float loudest = 0;
  for (const float sample : left) loudest = std::max(loudest, std::fabs(sample));
  std::vector<long> onsets;
  for (long i = 0; i < static_cast<long>(left.size()); ++i) {
    if (std::fabs(left[static_cast<std::size_t>(i)]) <= loudest / 2) continue;
    if (onsets.empty() || i - onsets.back() > static_cast<long>(0.2 * kSampleRate)) onsets.push_back(i);
  }
  if (onsets.size() < 5) return std::nullopt;
  std::vector<long> spans;
  for (std::size_t k = 1; k < onsets.size(); ++k) spans.push_back(onsets[k] - onsets[k - 1]);
  std::nth_element(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2), spans.end());
  return static_cast<double>(spans[spans.size() / 2]) / kSampleRate;
}

// The mix times of the clicks on the left channel of the played blocks from `fromMixTime` on (a
// sample above half the loudest after 0.2 s below it).
std::vector<double> clickTimes(const std::vector<AudioBlock>& blocks, double fromMixTime) {
  float loudest = 0;
  for (const AudioBlock& block : blocks) {
    for (long frame = 0; frame < kBlockFrames && block.meta.endFlag == 0; ++frame) {
      loudest = std::max(loudest, std::fabs(block.samples[2 * frame]));
    }
  }
  std::vector<double> clicks;
  for (const AudioBlock& block : blocks) {
    if (block.meta.endFlag != 0 || block.meta.mixTime < fromMixTime) continue;
    for (long frame = 0; frame < kBlockFrames; ++frame) {
      const double at = block.meta.mixTime + static_cast<double>(frame) / kSampleRate;
      if (std::fabs(block.samples[2 * frame]) <= loudest / 2) continue;
      if (clicks.empty() || at - clicks.back() > 0.2) clicks.push_back(at);
    }
  }
  return clicks;
}

// Plays `records` from the start to its end, pulling as fast as the render goes; the blocks in play
// order (the end marker last).
class PulledPlay {
 public:
  explicit PulledPlay(const timeline::fixtures::ProjectRecords& records) {
    EngineOptions options;
    options.messageThread = kMessageThreadRender;
    options.events = &events_;
    // The render may run ahead of real time: it never passes what the feed covers, so a lane that
    // nothing stretches stalls the play for good.
    options.live.waitForCoverage = true;
    engine = std::make_unique<Engine::Impl>(std::move(options));
    loaded = engine->loadProject(records.changeSet()).accepted;
    if (loaded) engine->requestPlay(PlayOptions{});
  }
  bool pullUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    std::vector<AudioBlock> taken(engine->outputRing().slotCount());
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      const std::size_t count = engine->pullBlocks(taken);
      blocks.insert(blocks.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(count));
      if (count == 0) std::this_thread::sleep_for(200us);
    }
    return true;
  }
  bool pullToEnd() {
    return pullUntil([&] { return !blocks.empty() && blocks.back().meta.endFlag == 1; });
  }
  double lastBeat() const { return blocks.empty() ? 0.0 : blocks.back().meta.beat; }

 private:
  testing::RecordingEventSink events_;

 public:
  std::unique_ptr<Engine::Impl> engine;
  bool loaded = false;
  std::vector<AudioBlock> blocks;
};

// The blocks of `played` found in `reference` at the same mix time, compared sample by sample: the
// largest difference and how many blocks were compared.
std::pair<double, std::size_t> largestDifference(const std::vector<AudioBlock>& played,
                                                 const std::vector<AudioBlock>& reference) {
  std::map<long, const AudioBlock*> byFrame;
  for (const AudioBlock& block : reference) {
    if (block.meta.endFlag == 0) byFrame[std::lround(block.meta.mixTime * kSampleRate)] = &block;
  }
  double worst = 0;
  std::size_t compared = 0;
  for (const AudioBlock& block : played) {
    if (block.meta.endFlag != 0) continue;
    const auto found = byFrame.find(std::lround(block.meta.mixTime * kSampleRate));
    if (found == byFrame.end()) continue;
    for (long sample = 0; sample < 2 * kBlockFrames; ++sample) {
      worst = std::max(worst, static_cast<double>(std::fabs(block.samples[sample] - found->second->samples[sample])));
    }
    ++compared;
  }
  return {worst, compared};
}

// The second track's tempo changes the first track's lane only in its transition, 20 s ahead: the
// splice keeps the first track's stretcher, which goes on into the change with no later splice,
// and the play sounds there as a play of the changed records from the start.
TEST(LivePlayChangeAheadTest, ATempoChangeFarAheadKeepsThePlayingStretcherAndIsHeardThereWithNoFurtherSplice) {
  TwoTracks mix;
  timeline::fixtures::ProjectRecords edited = mix.records;
  edited.record(model::Table::mixData, "m1")["mixBpm"] = kEditedBpm;

  core::trace::start(core::trace::StartOptions{});
  PulledPlay play(mix.records);
  ASSERT_TRUE(play.loaded);
  ASSERT_TRUE(play.pullUntil([&] { return play.lastBeat() > 2; }));
  const std::int64_t editedAt = core::trace::now();
  ASSERT_TRUE(play.engine->applyRecords(edited.changeSet()).accepted);
  for (int wait = 0; wait < 10000 && play.engine->splices() == 0; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(play.engine->splices(), 1u);
  EXPECT_EQ(play.engine->statsSnapshot().conversationsRestarted, 1u)
      << "only the second track's conversation is made anew, and its stretcher has not started yet";
  ASSERT_TRUE(play.pullUntil([&] { return play.lastBeat() > 14; }));
  core::trace::stop();
  std::set<std::int64_t> before, after;
  core::trace::visit({}, [&](const core::trace::EventView& event) {
    if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Complete) && event.name == "stretch request") {
      (event.start < editedAt ? before : after).insert(event.argValue1);
    }
  }, true);
  core::trace::discard();
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
      << "the first track's stretcher goes on; no new one stretches its beats again";

  ASSERT_TRUE(play.pullToEnd()) << "the play stalled at the change";
  EXPECT_EQ(play.engine->splices(), 1u) << "nothing but the edit's splice";
  EXPECT_EQ(play.engine->statsSnapshot().stretchedReadMisses, 0u);
  // After the transition the second track plays alone, at its new tempo.
  const std::optional<double> spacing = clickSpacingSeconds(leftFrom(play.blocks, kTrackBeats + 2));
  ASSERT_TRUE(spacing);
  EXPECT_NEAR(*spacing, 60.0 / kEditedBpm, 0.004);

  PulledPlay fresh(edited);
  ASSERT_TRUE(fresh.loaded);
  ASSERT_TRUE(fresh.pullToEnd());
  const auto [worst, compared] = largestDifference(play.blocks, fresh.blocks);
  EXPECT_GT(compared, static_cast<std::size_t>(20 * kSampleRate / kBlockFrames));
  EXPECT_LT(worst, 1e-3) << "the change sounds as in a play of the changed records";
}

// A drag of the transition's length moves the tracks' beats only in the last bit of their seconds,
// as the beat map's tempo points move: each splice keeps the tracks' stretchers, and the play
// sounds as a play of the last records from the last splice on.
TEST(LivePlayChangeAheadTest, TransitionLengthsChangedFarAheadKeepThePlayingStretcher) {
  TwoTracks mix;
  for (const char* track : {"m0", "m1"}) mix.records.record(model::Table::mixData, track)["mixBpm"] = 126.0;
  PulledPlay play(mix.records);
  ASSERT_TRUE(play.loaded);
  timeline::fixtures::ProjectRecords edited = mix.records;
  for (const int length : {9, 10, 11}) {
    const double beat = play.lastBeat();
    ASSERT_TRUE(play.pullUntil([&] { return play.lastBeat() > beat + 2; }));
    const std::uint64_t splices = play.engine->splices();
    edited.record(model::Table::autoEffects, "t0")["duration"] = length;
    ASSERT_TRUE(play.engine->applyRecords(edited.changeSet()).accepted);
    for (int wait = 0; wait < 10000 && play.engine->splices() == splices; ++wait) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(play.engine->splices(), splices + 1) << "length " << length;
  }
  EXPECT_EQ(play.engine->statsSnapshot().conversationsRestarted, 0u) << "a splice started a stretcher anew";
  ASSERT_TRUE(play.pullToEnd()) << "the play stalled";
  EXPECT_EQ(play.engine->statsSnapshot().stretchedReadMisses, 0u);

  // From the last splice on, the clicks sound where a play of the last records sounds them, well
  // within a millisecond. Not sample for sample: the last bit of a beat's seconds may round the
  // stretcher's positions a few frames otherwise.
  const std::uint64_t lastSegment = play.blocks.at(play.blocks.size() - 2).meta.anchorId;
  const auto firstSpliced = std::find_if(play.blocks.begin(), play.blocks.end(),
                                         [&](const AudioBlock& block) { return block.meta.anchorId == lastSegment; });
  PulledPlay fresh(edited);
  ASSERT_TRUE(fresh.loaded);
  ASSERT_TRUE(fresh.pullToEnd());
  const std::vector<double> heard = clickTimes(play.blocks, firstSpliced->meta.mixTime);
  const std::vector<double> expected = clickTimes(fresh.blocks, firstSpliced->meta.mixTime);
  ASSERT_GT(expected.size(), 40u);
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t k = 0; k < heard.size(); ++k) {
    EXPECT_NEAR(heard[k], expected[k], 0.0005) << "click " << k;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
