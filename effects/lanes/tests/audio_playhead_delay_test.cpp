// The playhead history of a lane and the latency accumulated over its stages.
#include <gtest/gtest.h>

#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Leaves the time signature and the start of the last bar unset, which the checks on bar starts
// below rely on.
AudioPlayhead positionAt(std::int64_t samples, double ppq, double bpm = 120.0) {
  AudioPlayhead playhead;
  playhead.position.setTimeInSamples(samples);
  playhead.position.setPpqPosition(ppq);
  playhead.position.setBpm(bpm);
  playhead.position.setIsPlaying(true);
  return playhead;
}

// Blocks of 2048 samples at 120 beats a minute.
void pushBlocks(AudioPlayheadDelay& delay, int blocks) {
  // 120 beats a minute are 2 quarter notes a second, so each block advances the position by 4096 /
  // 44100, about 0.093.
  for (int b = 0; b < blocks; ++b) delay.push(positionAt(100000 + b * 2048, b * 2048 * 2.0 / 44100.0));
}

TEST(AudioPlayhead, DefaultMarksNothingPresentAndCopiesCarryEveryValue) {
  const AudioPlayhead empty;
  const auto position = empty.getPosition();
  ASSERT_TRUE(position.hasValue());
  EXPECT_FALSE(position->getBpm().hasValue());
  EXPECT_FALSE(position->getTimeInSamples().hasValue());
  EXPECT_FALSE(position->getTimeSignature().hasValue());
  EXPECT_FALSE(position->getIsPlaying());

  const AudioPlayhead source = positionAt(4096, 2.5, 128);
  const AudioPlayhead copy(source);
  EXPECT_EQ(*copy.getPosition()->getTimeInSamples(), 4096);
  EXPECT_EQ(*copy.getPosition()->getPpqPosition(), 2.5);
  EXPECT_EQ(*copy.getPosition()->getBpm(), 128.0);
  EXPECT_TRUE(copy.getPosition()->getIsPlaying());
}

TEST(AudioPlayheadDelay, ReadsTheHistoryTheAccumulatedLatencyBack) {
  // The last of five blocks, b = 4, starts here.
  const std::int64_t newest = 100000 + 4 * 2048;
  struct Case {
    int latency;
    std::int64_t expected;
  };
  // 3000 lies 952 samples beyond entry 1, so it falls between entries 1 and 2; 8202 and 50000
  // reach past the fifth block and give the oldest one.
  for (const Case c : {Case{0, newest}, Case{3000, newest - 3000}, Case{2048, newest - 2048}, Case{442, newest - 442},
                       Case{4 * 2048 + 10, newest - 4 * 2048}, Case{50000, newest - 4 * 2048}}) {
    SCOPED_TRACE(c.latency);
    AudioPlayheadDelay delay;
    pushBlocks(delay, 5);
    delay.accumulateLatency(c.latency);
    EXPECT_EQ(*delay.getDelayed().position.getTimeInSamples(), c.expected);
  }

  // 2048 exactly is entry 1 unchanged, with every other value.
  AudioPlayheadDelay delay;
  pushBlocks(delay, 5);
  delay.accumulateLatency(2048);
  const AudioPlayhead exact = delay.getDelayed();
  // entry counts back from the newest block, which is 0. A hit on a block boundary is not
  // interpolated, so no bar start is worked out.
  EXPECT_EQ(*exact.position.getPpqPosition(), *delay.entry(1).position.getPpqPosition());
  EXPECT_FALSE(exact.position.getPpqPositionOfLastBarStart().hasValue());
}

TEST(AudioPlayheadDelay, InterpolatesQuarterNotesAndBarStart) {
  AudioPlayheadDelay delay;
  delay.push(positionAt(0, 7.0));
  delay.push(positionAt(2048, 8.0));
  // Half of the 2048 samples between the entries, so 7.5. The bar start is the last multiple of
  // four at or below that, worked out here although neither entry has one.
  delay.accumulateLatency(1024);
  const AudioPlayhead delayed = delay.getDelayed();
  EXPECT_EQ(*delayed.position.getPpqPosition(), 7.5);
  EXPECT_EQ(*delayed.position.getPpqPositionOfLastBarStart(), 4.0);
  EXPECT_EQ(*delayed.position.getTimeInSamples(), 1024);
  EXPECT_EQ(*delayed.position.getBpm(), 120.0);
}

TEST(AudioPlayheadDelay, KeepsThe217NewestBlocks) {
  // Its lines stay in its own log, out of the next test's capture.
  const LogCapture log;
  AudioPlayheadDelay delay;
  pushBlocks(delay, 300);
  // Blocks 83 to 299 remain, 217 of them, with entry 216 the oldest.
  EXPECT_EQ(delay.getCount(), 217u);
  EXPECT_EQ(*delay.entry(216).position.getTimeInSamples(), 100000 + (300 - 217) * 2048);
  const std::int64_t newest = 100000 + 299 * 2048;
  delay.accumulateLatency(AudioPlayheadDelay::kMaxLatency);  // 215 blocks and 680 samples
  // This needs entries 215 and 216, so a shorter history could not reach the maximum latency.
  EXPECT_EQ(*delay.getDelayed().position.getTimeInSamples(), newest - AudioPlayheadDelay::kMaxLatency);
  // The push drops block 83 and sets the latency back to 0. 217 blocks back is then one more than
  // the oldest entry, 216, and block 84 is returned.
  delay.push(positionAt(newest + 2048, 0));
  delay.accumulateLatency(217 * 2048);
  EXPECT_EQ(*delay.getDelayed().position.getTimeInSamples(), 100000 + (301 - 217) * 2048);
  delay.reset();
  EXPECT_EQ(delay.getCount(), 0u);
  EXPECT_EQ(delay.getLatency(), 0);
}

TEST(AudioPlayheadDelay, AccumulatesStageLatenciesAndLogsSumsOutsideItsRange) {
  LogCapture log;
  AudioPlayheadDelay delay;
  pushBlocks(delay, 3);
  delay.accumulateLatency(0);
  EXPECT_EQ(log.count("ERROR"), 0);
  delay.accumulateLatency(221);
  delay.accumulateLatency(221);
  EXPECT_EQ(delay.getLatency(), 442);
  // A new block starts a new sum, so the stages have to add their latencies again after a push.
  delay.push(positionAt(0, 0));
  EXPECT_EQ(delay.getLatency(), 0);
  delay.accumulateLatency(-10);
  EXPECT_EQ(delay.getLatency(), -10);
  EXPECT_EQ(log.count("[AudioPlayheadDelay::accumulateLatency] Accumulated latency is invalid: -10 with max delay: 441000"), 1);
  // Less than a block back, even backwards, reads the newest entry.
  EXPECT_EQ(*delay.getDelayed().position.getTimeInSamples(), 0);
  // The sum is now -4106, more than a block below 0, and the read gives the oldest of the four
  // entries.
  delay.accumulateLatency(-4096);
  EXPECT_EQ(*delay.getDelayed().position.getTimeInSamples(), 100000);
}

TEST(AudioPlayheadDelay, MissingPositionsAreLoggedAndDefaulted) {
  LogCapture log;
  AudioPlayheadDelay delay;
  // With no block pushed, the result is a playhead without a time, and a warning is logged.
  const AudioPlayhead empty = delay.getDelayed();
  EXPECT_FALSE(empty.position.getTimeInSamples().hasValue());
  EXPECT_EQ(log.count("WARN"), 1);
  EXPECT_EQ(log.count("AudioPlayheadDelay::getDelayed called with empty buffer"), 1);

  const auto from = positionAt(100, 1.0).position;
  const auto result = delay.interpolatePositionInfo(from, std::nullopt, 0.5f);
  EXPECT_EQ(*result.getTimeInSamples(), 100);
  EXPECT_EQ(log.count("called with empty 'to' position info"), 1);
  const auto onlyTo = delay.interpolatePositionInfo(std::nullopt, positionAt(300, 2.0).position, 0.5f);
  EXPECT_EQ(*onlyTo.getTimeInSamples(), 300);
  EXPECT_EQ(log.count("called with empty 'from' position info"), 1);
  // The fraction counts from the first position: 100 + 0.25 * 200 = 150 and 1 + 0.25 * 1 = 1.25.
  const auto between = delay.interpolatePositionInfo(from, positionAt(300, 2.0).position, 0.25f);
  EXPECT_EQ(*between.getTimeInSamples(), 150);
  EXPECT_EQ(*between.getPpqPosition(), 1.25);
}

}  // namespace
