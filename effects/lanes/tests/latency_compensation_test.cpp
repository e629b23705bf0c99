// Delay lines and the latency compensation between lanes.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "effects/lanes/latency/latency_compensator.h"
#include "effects/lanes/latency/sample_delay.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// 2048 frames, the block length that SampleDelay accepts.
constexpr int kBlock = SampleDelay::kBlockSize;

// A continuous test stream: each block is cut from one signal of the absolute frame index.
class Stream {
 public:
  explicit Stream(std::function<float(long)> signal_) : signal(std::move(signal_)) {}

  juce::AudioBuffer<float> next() {
    juce::AudioBuffer<float> block(2, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      block.setSample(0, i, signal(position + i));
      // The second channel is the negated first, so the two channels never carry the same non-zero
      // sample.
      block.setSample(1, i, -signal(position + i));
    }
    // Each call moves the stream on by one block, so two lanes that should receive the same input
    // need a stream each.
    position += kBlock;
    return block;
  }

  // Frames before the start read as silence, which is what a delay line gives before its history
  // fills. Tests can therefore subtract a delay without checking the sign.
  float at(long frame) const { return frame < 0 ? 0.0f : signal(frame); }

 private:
  std::function<float(long)> signal;
  long position = 0;
};

// 1, 2, 3, ...: never zero, so a frame of silence shows a gap.
float counting(long frame) { return float(frame % 100000 + 1); }

// Returns the first channel alone. The delay and the stream both keep their state, so a second
// call continues the same signal where the first one stopped.
std::vector<float> runThrough(SampleDelay& delay, Stream& stream, int blocks) {
  std::vector<float> output;
  for (int b = 0; b < blocks; ++b) {
    auto block = stream.next();
    delay.process(block);
    output.insert(output.end(), block.getReadPointer(0), block.getReadPointer(0) + kBlock);
  }
  return output;
}

TEST(SampleDelay, AnImpulseComesOutDelayedAcrossBlocksAndRingWraps) {
  struct Case {
    int maxDelay, delay, impulseAt;
  };
  // Impulses late in a block come out in a later one: with delay 300 the impulse at 6144 + 1900 =
  // 8044 leaves at 8344, past the block boundary at 8192.
  for (const Case c : {Case{2048, 0, 5}, Case{2048, 512, 100}, Case{2048, 2048, 2047}, Case{512, 300, 1900},
                       Case{5000, 4999, 1}, Case{100, 77, 2040}}) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " of " << c.maxDelay << ", impulse at " << c.impulseAt);
    SampleDelay delay;
    delay.setMaxDelay(c.maxDelay);
    ASSERT_TRUE(delay.setDelay(c.delay));
    // The ring holds the longest delay plus one whole block, for example 512 + 2048 = 2560.
    EXPECT_EQ(delay.getBufferSize(), c.maxDelay + kBlock);
    const long impulse = 3 * kBlock + c.impulseAt;  // after the ring has wrapped at least once
    Stream stream([&](long frame) { return frame == impulse ? 1.0f : 0.0f; });
    // Eight blocks are 16384 frames, enough for the latest output of these cases: 6145 + 4999 =
    // 11144.
    const std::vector<float> output = runThrough(delay, stream, 8);
    for (long i = 0; i < long(output.size()); ++i)
      ASSERT_EQ(output[size_t(i)], i == impulse + c.delay ? 1.0f : 0.0f) << "frame " << i;
  }
}

TEST(SampleDelay, RefusesOtherBlockShapesAndDelaysBeyondTheMaximum) {
  LogCapture log;
  SampleDelay delay;
  delay.setMaxDelay(512);
  // The maximum itself is allowed. The two refused values that follow leave the delay at 512.
  EXPECT_TRUE(delay.setDelay(512));
  EXPECT_FALSE(delay.setDelay(513));
  EXPECT_FALSE(delay.setDelay(-1));
  EXPECT_EQ(delay.getDelay(), 512);
  EXPECT_EQ(log.count("Delay size is invalid : 513 with max delay : 512"), 1);

  // Each shape breaks one condition: the first has the right length but one channel, the second
  // has two channels but half the length.
  for (const auto& [channels, samples] : {std::pair{1, 2048}, std::pair{2, 1024}}) {
    SampleDelay shaped;
    juce::AudioBuffer<float> block(channels, samples);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < samples; ++i) block.setSample(c, i, 0.5f);
    shaped.process(block);
    for (int c = 0; c < channels; ++c) EXPECT_EQ(block.getSample(c, samples - 1), 0.5f);
    // The log is shared by both turns, but the message contains the shape, so each is counted
    // separately.
    EXPECT_EQ(log.count("Incorrect buffer size detected " + juce::String(channels) + ":" + juce::String(samples)), 1);
  }
}

TEST(SampleDelay, ClearingSilencesTheHistoryAndKeepsTheDelay) {
  SampleDelay delay;
  delay.setMaxDelay(1000);
  delay.setDelay(1000);
  Stream stream(counting);
  runThrough(delay, stream, 2);
  delay.clear();
  EXPECT_EQ(delay.getDelay(), 1000);
  // The stream is not rewound, so this block starts at frame 4096. With the delay still 1000, its
  // first sample, 4097, appears at index 1000, and index 999 falls in the cleared history.
  const std::vector<float> output = runThrough(delay, stream, 1);
  EXPECT_EQ(output[999], 0.0f);
  EXPECT_EQ(output[1000], stream.at(2 * kBlock));
}

TEST(SampleDelay, ADelayChangeCrossFadesInsteadOfJumping) {
  SampleDelay delay;
  delay.setMaxDelay(2048);
  delay.setDelay(100);
  Stream stream(counting);
  // Two blocks at the first delay fill the history and let any fade from setting 100 finish before
  // the change to 300.
  runThrough(delay, stream, 2);
  delay.setDelay(300);
  const std::vector<float> output = runThrough(delay, stream, 1);
  const long start = 2 * kBlock;
  for (int i = 0; i < kBlock; ++i) {
    const float older = stream.at(start + i - 100), newer = stream.at(start + i - 300);
    // The weight is (i + 1) / kRampSamples, so the first frame already moves a little and the last
    // frame of the ramp is fully on the new delay. On this signal the two taps lie 200 apart, so a
    // sudden jump would be far outside the tolerance.
    const float fade = i < SampleDelay::kRampSamples ? float(i + 1) / SampleDelay::kRampSamples : 1.0f;
    ASSERT_NEAR(output[size_t(i)], older + (newer - older) * fade, 0.05f) << "frame " << i;
  }
}

TEST(SampleDelay, ResizingKeepsTheNewestSamplesOfTheStream) {
  for (const int newMax : {4000, 700, 0}) {
    SCOPED_TRACE(newMax);
    SampleDelay delay;
    delay.setMaxDelay(1500);
    delay.setDelay(0);
    Stream stream(counting);
    runThrough(delay, stream, 3);
    delay.resizeKeepingHistory(newMax);
    EXPECT_EQ(delay.getMaxDelay(), newMax);
    EXPECT_EQ(delay.getBufferSize(), newMax + kBlock);
    // At 0 the delay is already right. Otherwise the new maximum is also used as the delay, to
    // read as far back as the resized ring allows.
    if (newMax > 0) delay.setDelay(newMax);
    const std::vector<float> output = runThrough(delay, stream, 1);
    // The old ring held 1500 + 2048 samples: what lies further back than that is silence.
    for (int i = SampleDelay::kRampSamples; i < kBlock; ++i) {
      // After 6144 frames the old ring reached back to 6144 - 3548 = 2596. With a maximum of 4000
      // the source is 2144 + i, so outputs below i = 452 are silent and later ones must be intact.
      // With 700 the source starts at 5444, well within what was kept.
      const long source = 3 * kBlock + i - newMax;
      ASSERT_EQ(output[size_t(i)], source < 3 * kBlock - 3548 ? 0.0f : stream.at(source)) << "frame " << i;
    }
  }
}

class LatencyCompensatorTest : public ::testing::Test {
 protected:
  // The first channel of one lane's block after compensation.
  std::vector<float> processLane(std::uint64_t lane, Stream& stream) {
    auto block = stream.next();
    compensator.processLane(lane, block);
    return {block.getReadPointer(0), block.getReadPointer(0) + kBlock};
  }

  // Declared before the compensator, so capturing starts before the compensator is built and ends
  // after it is destroyed.
  LogCapture log;
  LatencyCompensator compensator;
};

TEST_F(LatencyCompensatorTest, DelaysEachLaneToTheLargestLatency) {
  // The pairs are lane and latency. A lane's delay is the largest latency minus its own: 512 for
  // lane 1 and 0 for lane 2.
  compensator.initializeProcessBlock({{1, 0}, {2, 512}});
  EXPECT_EQ(compensator.getTotalLatency(), 512);
  EXPECT_EQ(log.count("Total latency has changed to 512"), 1);
  // Lane 2, the latest, keeps its delay of 0: only lane 1's is told.
  EXPECT_EQ(log.count("Latency compensation delays changed: lane 1 to 512"), 1);
  EXPECT_EQ(log.count("lane 2 to"), 0);
  // Both rings are sized for the total, 512 + 2048, even that of lane 2, which is not delayed now.
  for (std::uint64_t lane : {1u, 2u}) EXPECT_EQ(compensator.findDelay(lane)->getBufferSize(), 2560);

  Stream first([](long frame) { return frame == 100 ? 1.0f : 0.0f; });
  Stream second([](long frame) { return frame == 100 ? 1.0f : 0.0f; });
  const std::vector<float> lane1 = processLane(1, first);
  const std::vector<float> lane2 = processLane(2, second);
  for (int i = 0; i < kBlock; ++i) {
    // 100 + 512 = 612. Lane 2's own latency is not simulated here, so its impulse stays at 100.
    EXPECT_EQ(lane1[size_t(i)], i == 612 ? 1.0f : 0.0f);
    EXPECT_EQ(lane2[size_t(i)], i == 100 ? 1.0f : 0.0f);
  }

  // The same set-up again changes and logs nothing.
  const int lines = log.lines().size();
  compensator.initializeProcessBlock({{1, 0}, {2, 512}});
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(LatencyCompensatorTest, NoLaneFallsSilentWhileTheTotalLatencyChanges) {
  // Lane 2's production limiter switching on and off moves the total between 0 and 1023.
  Stream first(counting), second(counting);
  std::vector<float> out1, out2;
  // The two blocks at 0 matter: on the step to 1023 lane 1 reads 1023 frames back, which would be
  // silence if blocks passing without compensation were not recorded.
  const std::vector<int> lane2Latencies = {0, 0, 1023, 1023, 1023, 0, 0, 600, 512, 512, 0};
  for (const int latency : lane2Latencies) {
    compensator.initializeProcessBlock({{1, 0}, {2, latency}});
    const std::vector<float> a = processLane(1, first), b = processLane(2, second);
    out1.insert(out1.end(), a.begin(), a.end());
    out2.insert(out2.end(), b.begin(), b.end());
  }
  for (size_t i = 0; i < out1.size(); ++i) {
    ASSERT_GT(out1[i], 0.0f) << "lane 1, frame " << i;
    ASSERT_GT(out2[i], 0.0f) << "lane 2, frame " << i;
  }
  EXPECT_EQ(log.count("Total latency has changed to 1023"), 1);
  // Once after the run of 1023 and once at the end. The total starts at 0, so the first two
  // set-ups report no change.
  EXPECT_EQ(log.count("Total latency has changed to 0"), 2);

  // Settled, lane 1 runs 512 samples behind its input and lane 2 without delay.
  const long lastBlock = long(lane2Latencies.size() - 1) * kBlock;
  compensator.initializeProcessBlock({{1, 0}, {2, 512}});
  const std::vector<float> a = processLane(1, first), b = processLane(2, second);
  // Lane 1 has just gone from 0 to 512, so the frames inside the fade are skipped. Eleven blocks
  // came before, so this one starts at lastBlock + kBlock = 22528.
  for (int i = SampleDelay::kRampSamples; i < kBlock; ++i) {
    ASSERT_EQ(a[size_t(i)], first.at(lastBlock + kBlock + i - 512));
    ASSERT_EQ(b[size_t(i)], second.at(lastBlock + kBlock + i));
  }
}

TEST_F(LatencyCompensatorTest, AnIncompleteSetUpKeepsTheDelaysAndPassesBlocksThrough) {
  compensator.initializeProcessBlock({{1, 0}, {2, 512}});
  // Lane 1 is registered but absent here. The total still follows the set-up to 700, while the
  // lanes keep their earlier delays.
  compensator.initializeProcessBlock({{2, 700}});
  EXPECT_EQ(log.count("Latency was incorrectly configured"), 1);
  EXPECT_EQ(compensator.getTotalLatency(), 700);
  EXPECT_EQ(compensator.findDelay(1)->getDelay(), 512);

  Stream stream(counting);
  const std::vector<float> lane1 = processLane(1, stream);
  // Lane 1 comes out undelayed although its delay is still 512: with the set-up incomplete, the
  // block is passed through and the problem is logged.
  EXPECT_EQ(lane1[0], stream.at(0));
  EXPECT_EQ(log.count("Latency compensation sample delay for lane 1 is incorrectly configured"), 1);

  Stream unknown(counting);
  processLane(9, unknown);
  EXPECT_EQ(log.count("No latency compensation registered for lane 9"), 1);
  compensator.clearDelayBuffers(9);
  // The same text is logged again at once for the clear, while the five blocks that follow add
  // nothing, so the limit does not go by the text alone.
  EXPECT_EQ(log.count("No latency compensation registered for lane 9"), 2);
  for (int i = 0; i < 5; ++i) processLane(9, unknown);
  EXPECT_EQ(log.count("No latency compensation registered for lane 9"), 2);  // one line a second
}

TEST_F(LatencyCompensatorTest, ARemovedLaneIsNoLongerExpected) {
  compensator.initializeProcessBlock({{1, 0}, {2, 512}, {3, 100}});
  compensator.removeLane(2);
  EXPECT_FALSE(compensator.isRegistered(2));
  // Without the removal, leaving out lane 2 would count as an incomplete set-up. The total also
  // drops from 512 to 100, the largest of the remaining latencies.
  compensator.initializeProcessBlock({{1, 0}, {3, 100}});
  EXPECT_EQ(log.count("Latency was incorrectly configured"), 0);
  EXPECT_EQ(compensator.getTotalLatency(), 100);
  EXPECT_EQ(compensator.findDelay(1)->getDelay(), 100);
  EXPECT_EQ(compensator.findDelay(3)->getDelay(), 0);
}

TEST_F(LatencyCompensatorTest, WithoutTotalLatencyNoBlockIsDelayedOrChecked) {
  Stream stream(counting);
  // Nothing has been set up yet, so even an unregistered lane passes unchanged.
  EXPECT_EQ(processLane(4, stream)[0], stream.at(0));
  compensator.initializeProcessBlock({{1, 0}, {2, 0}});
  // 100 frames is not the block length a delay line takes, but with a total of 0 the shape is not
  // checked.
  juce::AudioBuffer<float> shortBlock(2, 100);
  shortBlock.clear();
  compensator.processLane(1, shortBlock);
  EXPECT_EQ(log.count("ERROR"), 0);

  // A negative latency would need more compensation than the total allows.
  compensator.initializeProcessBlock({{1, -5}, {2, 0}});
  // The total is the larger of -5 and 0, so lane 1 would need 0 - (-5) = 5 samples from a line
  // whose maximum is 0.
  EXPECT_EQ(log.count("Delay size is invalid : 5 with max delay : 0"), 1);
}

}  // namespace
