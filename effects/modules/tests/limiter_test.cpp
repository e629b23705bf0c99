/*
 * Checks the limiter's latency, its ceiling and the shape of its gain reduction. Quiet input must
 * come out unchanged and only delayed, so those tests compare samples exactly at an offset equal
 * to the latency. Loud input is held against the ceiling, converted from dB to a linear peak.
 * Modules come from makeLimiter, which applies the settings before preparing; one test changes the
 * look-ahead afterwards.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/dynamics/limiter.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

std::unique_ptr<Limiter> makeLimiter(std::vector<std::pair<const char*, float>> settings, double rate = 48000.0) {
  auto limiter = std::make_unique<Limiter>();
  for (const auto& [id, value] : settings) testing::set(*limiter, id, value);
  limiter->prepare(rate, 512);
  return limiter;
}

struct LatencyCase {
  std::vector<std::pair<const char*, float>> settings;
  double rate;
  int latency;
};

TEST(LimiterTest, ReportsTheLatencyOfItsLookAheadAndTruePeakDelay) {
  // The default 56 is 1 ms, 48 samples, plus 8 for the true-peak detector, and these 8 do not grow
  // with the rate. A look-ahead of 0.1 ms gives no latency at all, not even the 8. 0.2 ms is 9.6
  // samples but counts as 12, and 5 ms at 44.1 kHz is 220.5, rounded up to 221.
  const LatencyCase cases[] = {
      {{}, 48000.0, 56},
      {{{"true_peak", 0.0f}}, 48000.0, 48},
      {{{"lookahead_ms", 0.1f}}, 48000.0, 0},
      {{{"lookahead_ms", 0.2f}}, 48000.0, 12 + 8},
      {{{"lookahead_ms", 5.0f}}, 44100.0, 221 + 8},
      {{}, 192000.0, 192 + 8},
  };
  for (const LatencyCase& c : cases) EXPECT_EQ(makeLimiter(c.settings, c.rate)->latencySamples(), c.latency);
  auto soft = makeLimiter({{"soft_clip", 1.0f}});
  EXPECT_GT(soft->latencySamples(), 56);
}

TEST(LimiterTest, DelaysQuietMaterialByExactlyItsLatency) {
  auto limiter = makeLimiter({});
  const Channel in = testing::noise(4096, 0.3f);
  const Channel out = testing::runMono(*limiter, in);
  // A level of 0.3 is well below the ceiling, so the gain must be exactly 1 and the comparison
  // allows no tolerance.
  for (int i = 56; i < 4096; ++i) ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i - 56)]) << i;
}

TEST(LimiterTest, OutputPeaksNeverPassTheCeilingPlusTheOutputTrim) {
  for (float trim : {0.0f, -6.0f, 3.0f}) {
    auto limiter = makeLimiter({{"drive_db", 18.0f}, {"trim_db", trim}, {"ceiling_db", -1.0f}});
    std::vector<Channel> channels{testing::noise(48000, 0.9f, 1), testing::sine(60.0, 48000.0, 48000, 0.9f)};
    testing::run(*limiter, channels);
    // The trim acts after the limiting, so it moves the bound: with +3 dB peaks may reach 10^(2 /
    // 20) = 1.26.
    const float bound = std::pow(10.0f, (-1.0f + trim) / 20.0f);
    for (const Channel& c : channels) EXPECT_LE(testing::peak(c), bound) << trim;
  }
}

TEST(LimiterTest, ASinglePeakIsApproachedOverTheLookAhead) {
  auto limiter = makeLimiter({{"true_peak", 0.0f}});
  Channel in = testing::constant(2000, 0.5f);
  in[1000] = 2.0f;
  const Channel out = testing::runMono(*limiter, in);
  // True peak is off, which leaves the 48 samples of look-ahead as the only delay.
  const int peakAt = 1000 + 48;
  const float ceiling = std::pow(10.0f, -0.3f / 20.0f);
  EXPECT_NEAR(out[std::size_t(peakAt)], ceiling, 0.005f);
  // The reduction starts La samples before the peak and deepens towards it.
  EXPECT_EQ(out[std::size_t(peakAt - 49)], 0.5f);
  // Each sample must be lower than the one before although the input is flat at 0.5, so the gain
  // falls steadily towards 0.966 / 2 = 0.48 at the peak.
  for (int i = peakAt - 47; i < peakAt; ++i) EXPECT_LT(out[std::size_t(i)], out[std::size_t(i - 1)]) << i;
}

TEST(LimiterTest, ALookAheadChangeTakesEffectWithItsLatency) {
  auto limiter = makeLimiter({});
  testing::set(*limiter, "lookahead_ms", 2.0f);
  const Channel in = testing::noise(2048, 0.2f);
  const Channel out = testing::runMono(*limiter, in);
  // The latency is read after the run, and the match from sample 104 on shows that the new delay
  // held from the start of it.
  EXPECT_EQ(limiter->latencySamples(), 96 + 8);
  for (int i = 104; i < 2048; ++i) ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i - 104)]) << i;
}

TEST(LimiterTest, TheSoftClipperWithoutKneeClipsHardAtTheCeiling) {
  auto limiter = makeLimiter({{"soft_clip", 1.0f}, {"soft_clip_knee_db", 0.0f}, {"lookahead_ms", 0.0f}, {"release_ms", 1.0f}});
  const Channel out = testing::runMono(*limiter, testing::sine(100.0, 48000.0, 9600, 1.5f));
  const float ceiling = std::pow(10.0f, -0.3f / 20.0f);
  // The first half is left out of the peak. The lower bound tells clipping at the ceiling, 0.966,
  // from simply turning the signal down.
  EXPECT_LE(testing::peak(out, 4800), ceiling);
  EXPECT_GT(testing::peak(out, 4800), 0.9f * ceiling);
}

TEST(LimiterTest, TheFirstSampleAfterAClipIsBlendedWithTheClippedValue) {
  // Without look-ahead the envelope needs a moment, so the final clip acts on a sudden peak.
  auto limiter = makeLimiter({{"lookahead_ms", 0.0f}});
  Channel in = testing::constant(100, 0.1f);
  in[50] = 4.0f;
  const Channel out = testing::runMono(*limiter, in);
  const float bound = std::pow(10.0f, -0.3f / 20.0f);
  // Without look-ahead there is no latency, so input and output share the same index.
  ASSERT_EQ(out[50], bound);
  // A quarter of the clipped value and three quarters of the sample: 0.25 x 0.966 + 0.75 x 0.1 =
  // 0.32, where the sample alone would give 0.1.
  EXPECT_NEAR(out[51], std::clamp(0.25f * bound + 0.75f * in[51] * 1.0f, -bound, bound), 0.05f);
}

}  // namespace
}  // namespace tso
