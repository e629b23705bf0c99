/*
 * Tests the factory's limits, the refusals of a running instance, and the timing of its output.
 * The timing test sends clicks at known input frames through pre-roll, processing and fetching,
 * discards the stretched pre-roll, and looks for the clicks at their scaled positions. It does so
 * for both cores at three stretch factors, and also bounds how much output may be missing or
 * surplus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/elastique/elastique_instance.h"

namespace tessaro::platform::elastique {
namespace {

TEST(ElastiqueFactory, RefusesWhatTheKitRefuses) {
  // The core is a plain int so that the table can hold 2, a value with no enumerator. Channel
  // counts and rates sit on the limits and just outside them.
  struct Case {
    int channels;
    float rate;
    int core;
    int expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{0, 44100, 0, kBadChannelCount}, Case{49, 44100, 0, kBadChannelCount},
                        Case{2, 7999, 0, kBadSampleRate}, Case{2, 384001, 1, kBadSampleRate},
                        Case{2, nan, 0, kBadSampleRate}, Case{2, 44100, 2, kBadCore},
                        Case{1, 8000, 0, kOk}, Case{48, 384000, 1, kOk}, Case{2, 44100, 0, kOk}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.rate) + " Hz, core " +
                 std::to_string(c.core));
    std::unique_ptr<Instance> instance;
    EXPECT_EQ(createInstance(instance, c.channels, c.rate, static_cast<Core>(c.core), 0.05f), c.expected);
    // A refusal must also leave the pointer empty.
    EXPECT_EQ(instance != nullptr, c.expected == kOk);
  }
}

TEST(ElastiqueInstance, RefusesBadCallsAndFactors) {
  std::unique_ptr<Instance> instance;
  ASSERT_EQ(createInstance(instance, 2, 44100, Core::pro, 0.05f), kOk);
  std::vector<float> plane(600, 0.0f);
  const float* planes[] = {plane.data(), plane.data()};
  EXPECT_EQ(instance->processData(planes, 0), kBadArgument);
  EXPECT_EQ(instance->processData(planes, 513), kBadArgument);
  const float* missing[] = {plane.data(), nullptr};
  EXPECT_EQ(instance->processData(missing, 512), kBadArgument);
  EXPECT_EQ(instance->processData(planes, 512), kOk);
  EXPECT_EQ(instance->processCallCount(), 1);
  EXPECT_EQ(instance->processStep(), kOk);
  EXPECT_EQ(instance->processCallCount(), 0);

  // With pitch 1 the last value gives a combined 0.04, below the 0.05 minimum; the others aren't
  // positive finite numbers.
  for (const float stretch : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.04f}) {
    float pitch = 1.0f;
    EXPECT_EQ(instance->setStretchAndPitch(stretch, pitch), kFactorOutOfRange) << stretch;
  }
  float pitch = 0.5f;
  EXPECT_EQ(instance->setStretchAndPitch(0.09f, pitch), kFactorOutOfRange);  // combined 0.045
  // Combined 0.1 is above the minimum, and the pitch must come back unchanged.
  EXPECT_EQ(instance->setStretchAndPitch(0.2f, pitch), kOk);
  EXPECT_EQ(pitch, 0.5f);
}

// Clicks 4410 frames apart; output frame positions of the loudest sample of each.
struct StretchedClicks {
  // The left channel after the stretched pre-roll is removed, so index 0 corresponds to the first
  // input frame.
  std::vector<float> output;
  int preRoll = 0;
};

StretchedClicks stretchClicks(Core core, float stretch, int inputFrames) {
  std::unique_ptr<Instance> instance;
  EXPECT_EQ(createInstance(instance, 2, 44100, core, 0.05f), kOk);
  float pitch = 1.0f;
  EXPECT_EQ(instance->setStretchAndPitch(stretch, pitch), kOk);
  StretchedClicks run;
  run.preRoll = instance->preRollFrames();
  std::vector<float> preRoll(static_cast<std::size_t>(run.preRoll), 0.0f);
  // Split in half between two channels, which gives each twice the pre-roll plus 4096 frames, room
  // for the largest stretch tested here, 1.5.
  std::vector<float> scratch(static_cast<std::size_t>(run.preRoll) * 4 + 8192);
  const float* preRollPlanes[] = {preRoll.data(), preRoll.data()};
  float* scratchPlanes[] = {scratch.data(), scratch.data() + scratch.size() / 2};
  const int produced = instance->preProcess(preRollPlanes, run.preRoll, scratchPlanes,
                                            static_cast<int>(scratch.size() / 2));
  // What is left of the stretched pre-roll after preProcess handed out its part. A pre-roll of
  // 1000 at stretch 1.5 makes 1500 frames; if 600 came out already, 900 remain to be skipped
  // below.
  int discard = static_cast<int>(std::lround(run.preRoll * static_cast<double>(stretch))) + instance->delay() - produced;

  // The 8192 frames of silence at the end push the last clicks through the stretcher's latency.
  std::vector<float> input(static_cast<std::size_t>(inputFrames) + 8192, 0.0f);
  for (int k = 0; k < inputFrames; k += 4410) {
    for (int j = 0; j < 8; ++j) input[static_cast<std::size_t>(k + j)] = 0.9f;
  }
  std::vector<float> left(static_cast<std::size_t>(instance->blockFrames())), right(left.size());
  float* out[] = {left.data(), right.data()};
  // Whole blocks only: for 44100 input frames the buffer holds 52292, of which 102 blocks feed
  // 52224 and the last 68 stay out.
  for (std::size_t at = 0; at + kProcessDataFrames <= input.size(); at += kProcessDataFrames) {
    const float* in[] = {input.data() + at, input.data() + at};
    EXPECT_EQ(instance->processData(in, kProcessDataFrames), kOk);
    for (int k = 0; k < instance->processCallCount(); ++k) EXPECT_EQ(instance->processStep(), kOk);
    const int got = instance->fetchOutput(out, static_cast<int>(left.size()));
    EXPECT_LE(got, instance->blockFrames());
    for (int i = 0; i < got; ++i) {
      if (discard > 0) {
        --discard;
        continue;
      }
      run.output.push_back(left[static_cast<std::size_t>(i)]);
    }
  }
  return run;
}

// Returns the first index with the greatest magnitude in [from, to), cut off at the end of the
// samples. `from` has to be a valid index when the range isn't empty, because its sample is the
// first one compared against.
int loudestIn(const std::vector<float>& samples, int from, int to) {
  int best = from;
  for (int i = from; i < to && i < static_cast<int>(samples.size()); ++i) {
    if (std::fabs(samples[static_cast<std::size_t>(i)]) > std::fabs(samples[static_cast<std::size_t>(best)])) best = i;
  }
  return best;
}

TEST(ElastiqueInstance, BothCoresStretchInTimeWithTheInput) {
  for (const Core core : {Core::pro, Core::efficient}) {
    for (const float stretch : {1.0f, 1.5f, 0.8f}) {
      SCOPED_TRACE(std::string(core == Core::pro ? "pro" : "eff") + " x" + std::to_string(stretch));
      const StretchedClicks run = stretchClicks(core, stretch, 44100);
      EXPECT_GT(run.preRoll, 0);
      // Every click comes out where the stretched timeline puts it: within 1 ms unstretched, within
      // 8 ms stretched (Rubber Band's own start delay moves a little with the ratio).
      const int tolerance = stretch == 1.0f ? 44 : 353;
      // Starts at the second click, because a window of 1000 frames before the click at 0 would
      // begin at a negative index. Even at 0.8 the clicks are 3528 frames apart, so a window never
      // reaches its neighbour.
      for (int k = 4410; k < 40000; k += 4410) {
        // At stretch 1.5 the click at input frame 4410 is expected at 6615.
        const int expected = static_cast<int>(std::lround(k * static_cast<double>(stretch)));
        const int found = loudestIn(run.output, expected - 1000, expected + 1000);
        EXPECT_NEAR(found, expected, tolerance) << "click at input frame " << k;
        // A position alone could come from faint residue, so the sample found must also be clearly
        // loud.
        EXPECT_GT(std::fabs(run.output[static_cast<std::size_t>(found)]), 0.2f);
      }
      // What is not out yet is at most the stretcher's latency.
      const double fed = (44100 + 8192) * static_cast<double>(stretch);
      EXPECT_LE(static_cast<double>(run.output.size()), fed + 64);
      // Allows 4096 input frames, scaled by the stretch, plus 512 output frames to be still
      // inside. At 0.8 that is about 41834 - 3277 - 512, so at least 38045 frames must be out.
      EXPECT_GE(static_cast<double>(run.output.size()), fed - 4096 * static_cast<double>(stretch) - 512);
    }
  }
}

}  // namespace
}  // namespace tessaro::platform::elastique
