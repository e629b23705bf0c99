#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "effects/modules/dynamics/punch.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

// A decaying tone burst every quarter second: attacks and decays to shape.
Channel drumLoop(int n, double rate, double hz) {
  Channel x(static_cast<std::size_t>(n));
  const int period = int(rate / 4);
  for (int i = 0; i < n; ++i) {
    const int t = i % period;
    x[std::size_t(i)] = 0.5f * float(std::exp(-t / (0.05 * rate)) * std::sin(2.0 * std::numbers::pi * hz * t / rate));
  }
  return x;
}

TEST(PunchTest, DefaultsLeaveTheSignalBitIdentical) {
  Punch punch;
  punch.prepare(48000.0, 512);
  const Channel in = drumLoop(48000, 48000.0, 200.0);
  EXPECT_EQ(testing::runMono(punch, in), in);
}

TEST(PunchTest, PunchRaisesAttacksButNeverByTheFullAmount) {
  Punch punch;
  testing::set(punch, "punch_db", 6.0f);
  punch.prepare(48000.0, 512);
  const Channel in = drumLoop(48000, 48000.0, 200.0);
  const Channel out = testing::runMono(punch, in);
  float largestGain = 1.0f;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::fabs(in[i]) > 0.01f) largestGain = std::max(largestGain, out[i] / in[i]);
  EXPECT_GT(largestGain, 1.2f);
  EXPECT_LT(largestGain, std::pow(10.0f, 6.0f / 20.0f));
  // Late in each decay there is no attack left to raise.
  EXPECT_NEAR(out[11000] / in[11000], 1.0f, 0.02f);
}

TEST(PunchTest, BodyActsOnTheDecay) {
  Punch punch;
  testing::set(punch, "body_db", -12.0f);
  punch.prepare(48000.0, 512);
  const Channel in = drumLoop(48000, 48000.0, 200.0);
  const Channel out = testing::runMono(punch, in);
  // 100 ms into a burst the long release holds above the short one: the decay is lowered.
  EXPECT_LT(testing::rms(out, 12000 + 4800, 12000 + 7200), 0.8 * testing::rms(in, 12000 + 4800, 12000 + 7200));
}

TEST(PunchTest, TheGainNeverStepsMoreThanItsSlewLimit) {
  Punch punch;
  testing::set(punch, "punch_db", 18.0f);
  testing::set(punch, "response", 4.0f);
  punch.prepare(48000.0, 512);
  const Channel in = testing::constant(48000, 0.25f);
  Channel stepped = in;
  for (int i = 0; i < 24000; ++i) stepped[std::size_t(i)] = 0.0f;
  const Channel out = testing::runMono(punch, stepped);
  for (int i = 24001; i < 48000; ++i)
    ASSERT_LE(std::fabs(out[std::size_t(i)] - out[std::size_t(i - 1)]) / 0.25f, 0.009f + 1e-6f) << i;
}

TEST(PunchTest, FocusLetsOnlyHighFrequenciesDriveTheDetector) {
  // Low drum hits under a steady high tone: full band the hits drive the detector, focused on the
  // highs it sees only the steady tone and finds no attack.
  Channel in = drumLoop(48000, 48000.0, 80.0);
  const Channel tone = testing::sine(6000.0, 48000.0, 48000, 0.3f);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] += tone[i];
  auto gainWith = [&](float focus) {
    Punch punch;
    testing::set(punch, "punch_db", 12.0f);
    testing::set(punch, "focus_hz", focus);
    punch.prepare(48000.0, 512);
    return testing::rms(testing::runMono(punch, in), 12000) / testing::rms(in, 12000);
  };
  EXPECT_LT(gainWith(2000.0f), 1.02);
  EXPECT_GT(gainWith(20.0f), 1.05);
}

}  // namespace
}  // namespace tso
