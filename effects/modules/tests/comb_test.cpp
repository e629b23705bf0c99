/*
 * Checks the comb filter by feeding it impulses, noise and constants and comparing single output
 * samples with values worked out by hand. The tests set parameters and call prepare, mostly
 * through a shared helper, then run one or more signals through the same object. Later runs
 * therefore see the delay history left by earlier ones, and a parameter changed between runs
 * glides instead of jumping.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/filters/comb.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

// At 48 kHz a spacing of 480 Hz is a delay of exactly 100 samples.
std::unique_ptr<Comb> makeComb(float amount, float root, float stereo, double rate = 48000.0) {
  auto comb = std::make_unique<Comb>();
  testing::set(*comb, "amount", amount);
  testing::set(*comb, "spacing", 480.0f);
  testing::set(*comb, "root", root);
  testing::set(*comb, "stereo", stereo);
  comb->prepare(rate, 512);
  return comb;
}

TEST(CombTest, AddsTheSignedCopyOnePeriodLater) {
  for (float root : {0.0f, 1.0f}) {
    auto comb = makeComb(100.0f, root, 0.0f);
    const Channel out = testing::runMono(*comb, testing::impulse(300));
    EXPECT_NEAR(out[0], 0.5f, 1e-6);
    // Root 0 adds the delayed copy and root 1 subtracts it. Both halves are scaled by 0.5 at full
    // amount, so the sum of the two cannot exceed the input's peak.
    EXPECT_NEAR(out[100], root == 0.0f ? 0.5f : -0.5f, 1e-6);
    EXPECT_NEAR(out[50], 0.0f, 1e-6);
  }
}

TEST(CombTest, ComplementaryGivesTheRightChannelTheInvertedComb) {
  auto comb = makeComb(100.0f, 0.0f, 1.0f);
  std::vector<Channel> channels{testing::impulse(300), testing::impulse(300)};
  testing::run(*comb, channels);
  EXPECT_NEAR(channels[0][100], 0.5f, 1e-6);
  EXPECT_NEAR(channels[1][100], -0.5f, 1e-6);
  // A mono signal gets what "mono" gives with the same root.
  auto mono = makeComb(100.0f, 0.0f, 0.0f);
  auto complementary = makeComb(100.0f, 0.0f, 1.0f);
  const Channel in = testing::noise(2000);
  const Channel a = testing::runMono(*mono, in);
  const Channel b = testing::runMono(*complementary, in);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
}

TEST(CombTest, AtAmountZeroTheAudioIsUntouchedButTheHistoryIsKept) {
  auto comb = makeComb(0.0f, 0.0f, 0.0f);
  const Channel first = testing::noise(1000, 0.5f, 1);
  EXPECT_EQ(testing::runMono(*comb, first), first);
  testing::set(*comb, "amount", 100.0f);
  const Channel second = testing::noise(2000, 0.5f, 2);
  const Channel out = testing::runMono(*comb, second);
  // Once the 15 ms amount ramp (720 samples) has landed, the comb uses the history from before.
  for (int i = 720; i < 800; ++i) {
    const float delayed = i >= 100 ? second[std::size_t(i - 100)] : first[std::size_t(900 + i)];
    EXPECT_NEAR(out[std::size_t(i)], 0.5f * second[std::size_t(i)] + 0.5f * delayed, 1e-5) << i;
  }
}

TEST(CombTest, HoldsTheDelayBetweenTwoSamplesAndATwentiethOfASecond) {
  // At 8 kHz a spacing of 20000 Hz would ask for 8000 / 20000 = 0.4 samples, so the echo must land
  // at the two-sample floor.
  auto high = makeComb(100.0f, 0.0f, 0.0f, 8000.0);
  testing::set(*high, "spacing", 20000.0f);
  high->reset();
  const Channel out = testing::runMono(*high, testing::impulse(50));
  EXPECT_NEAR(out[2], 0.5f, 1e-6);
  Comb low;
  testing::set(low, "amount", 100.0f);
  testing::set(low, "spacing", 20.0f);
  low.prepare(48000.0, 512);
  const Channel slow = testing::runMono(low, testing::impulse(5000));
  // 48000 / 20 = 2400 samples, which is the twentieth of a second that the tail reports.
  EXPECT_NEAR(slow[2400], 0.5f, 1e-6);
  EXPECT_NEAR(low.tailSeconds(), 1.0 / 20.0, 1e-12);
  testing::set(low, "amount", 0.0f);
  EXPECT_EQ(low.tailSeconds(), 0.0);
}

TEST(CombTest, SwitchingTheRootGlidesOverTenMilliseconds) {
  auto comb = makeComb(100.0f, 0.0f, 0.0f);
  testing::runMono(*comb, testing::constant(1000, 0.0f));
  testing::set(*comb, "root", 1.0f);
  // Constant input: after 100 samples the output is 0.5 + 0.5 x the gliding coefficient.
  const Channel out = testing::runMono(*comb, testing::constant(1000, 1.0f));
  // At index 50 the delayed sample still comes from the silent run, so only the direct half is
  // heard.
  EXPECT_NEAR(out[50], 0.5f, 1e-6);
  // The coefficient falls from 1 to -1 in 480 steps of 2 / 480. Index 199 is the 200th step, so it
  // stands at 1 - 400 / 480 = 1/6 and the output is about 0.583. It passes 0 at index 239 and
  // lands on -1 at 479.
  EXPECT_NEAR(out[199], 0.5f + 0.5f * (1.0f - 400.0f / 480.0f), 1e-5);
  EXPECT_NEAR(out[239], 0.5f, 1e-5);
  EXPECT_NEAR(out[479], 0.0f, 1e-5);
  EXPECT_NEAR(out[999], 0.0f, 1e-5);
}

}  // namespace
}  // namespace tso
