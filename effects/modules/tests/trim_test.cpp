/*
 * Checks a gain stage whose level is set in decibels and multiplied by a second, linear control
 * named vca. The cases cover how a changed value reaches its target, how per-sample signals
 * replace the parameters for one call, and what happens with empty blocks, unusable sample rates
 * and non-finite samples. Exact comparisons mark values that must land on their target; near
 * comparisons cover the way there.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/modules/utility/trim.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

// The framework builds a new fixture for each test, so every case starts from a prepared unit at
// default gain, and a parameter set in the test body is a change that glides.
class TrimTest : public ::testing::Test {
 protected:
  void SetUp() override { trim.prepare(48000.0, 512); }
  Trim trim;
};

TEST_F(TrimTest, DefaultsLeaveTheBuffersBitIdentical) {
  const Channel in = testing::noise(2048);
  EXPECT_EQ(testing::runMono(trim, in), in);
}

TEST_F(TrimTest, ALevelChangeRampsLinearlyOverExactly960SamplesAcrossBlocks) {
  testing::set(trim, "level", -60.0f);
  const Channel out = testing::runMono(trim, testing::constant(2000, 1.0f), 100);
  for (int i = 0; i < 960; ++i) EXPECT_NEAR(out[std::size_t(i)], 1.0f - float(i + 1) / 960.0f, 1e-5) << i;
  EXPECT_EQ(out[959], 0.0f);
  EXPECT_EQ(out[1999], 0.0f);

  // Resetting at 0 dB restarts the next ramp from unity gain instead of the silence just reached.
  testing::set(trim, "level", 0.0f);
  trim.reset();
  testing::set(trim, "level", -6.0f);
  const Channel six = testing::runMono(trim, testing::constant(1000, 1.0f), 7);
  // Exact equality requires the ramp to end on the target itself, about 0.501, not on a sum of
  // rounded steps.
  EXPECT_EQ(six[959], std::pow(10.0f, 0.05f * -6.0f));
  EXPECT_EQ(six[999], six[959]);
  EXPECT_GT(six[958], six[959]);
}

TEST_F(TrimTest, AVcaStepDecaysWithAOneMillisecondTimeConstant) {
  testing::set(trim, "vca", 0.0f);
  const Channel out = testing::runMono(trim, testing::constant(2000, 1.0f));
  // One millisecond is 48 samples, so 48 steps leave e^-1, about 0.368.
  const float coeff = float(std::exp(-1.0 / 48.0));
  EXPECT_NEAR(out[0], coeff, 1e-6);
  EXPECT_NEAR(out[47], std::pow(coeff, 48.0f), 1e-5);
  EXPECT_EQ(out[1999], 0.0f);
  int last = 0;
  for (int i = 0; i < 2000; ++i)
    if (out[std::size_t(i)] != 0.0f) last = i;
  // The decay must end in true zero: the last non-zero output is at most about 1.12e-6, one step
  // above the 1.1e-6 limit.
  EXPECT_LE(out[std::size_t(last)], 0.0000011f * 1.0f / coeff);
}

TEST_F(TrimTest, AnEmptyBlockTakesTheTargetWithoutAdvancingTheRamp) {
  testing::set(trim, "level", -60.0f);
  float* none[1] = {nullptr};
  trim.process(none, 1, 0, nullptr);
  const Channel out = testing::runMono(trim, testing::constant(960, 1.0f));
  // A full first step of 1/960 shows that the empty block used up none of the ramp.
  EXPECT_NEAR(out[0], 1.0f - 1.0f / 960.0f, 1e-6);
  EXPECT_EQ(out[959], 0.0f);
}

TEST_F(TrimTest, SignalsServeOneCallEachAndTheVcaSignalIsClampedAndSmoothed) {
  EXPECT_TRUE(trim.acceptsSignal(0));
  EXPECT_TRUE(trim.acceptsSignal(1));
  EXPECT_FALSE(trim.acceptsSignal(2));
  EXPECT_FALSE(trim.acceptsSignal(-1));

  const float levels[4] = {0.0f, -6.0f, -60.0f, 12.0f};
  trim.setSignal(0, levels);
  Channel x = testing::constant(4, 1.0f);
  float* pointers[1] = {x.data()};
  trim.process(pointers, 1, 4, nullptr);
  EXPECT_EQ(x[0], 1.0f);
  EXPECT_EQ(x[1], std::pow(10.0f, 0.05f * -6.0f));
  EXPECT_EQ(x[2], 0.0f);
  EXPECT_EQ(x[3], std::pow(10.0f, 0.05f * 12.0f));

  // Without a new signal the ramp glides back to the parameter (0 dB) from the last signal value.
  Channel y = testing::constant(4, 1.0f);
  pointers[0] = y.data();
  trim.process(pointers, 1, 4, nullptr);
  EXPECT_LT(y[0], x[3]);
  EXPECT_GT(y[0], 1.0f);

  trim.reset();
  const float vca[3] = {-1.0f, 2.0f, 2.0f};
  trim.setSignal(1, vca);
  // Index 5 is not accepted, and passing it must not disturb the signal already set for index 1.
  trim.setSignal(5, vca);
  Channel z = testing::constant(3, 1.0f);
  pointers[0] = z.data();
  trim.process(pointers, 1, 3, nullptr);
  const float coeff = float(std::exp(-1.0 / 48.0));
  EXPECT_NEAR(z[0], coeff, 1e-6);  // clamped to 0, smoothed
  EXPECT_GT(z[2], z[1]);
  EXPECT_LE(z[2], 1.0f);
}

TEST_F(TrimTest, ARateOfZeroLandsEveryChangeWithinOneSample) {
  trim.prepare(0.0, 512);
  testing::set(trim, "level", -6.0f);
  testing::set(trim, "vca", 0.5f);
  const Channel out = testing::runMono(trim, testing::constant(3, 1.0f));
  EXPECT_EQ(out[0], 0.5f * std::pow(10.0f, 0.05f * -6.0f));
  trim.prepare(-48000.0, 512);
  testing::set(trim, "vca", 1.0f);
  EXPECT_TRUE(std::isfinite(testing::runMono(trim, testing::constant(3, 1.0f))[2]));
}

TEST_F(TrimTest, ScalesEveryChannelAndSilencesNonFiniteSamples) {
  testing::set(trim, "level", 12.0f);
  trim.reset();
  std::vector<Channel> channels{testing::constant(8, 0.25f), testing::constant(8, 0.25f), testing::constant(8, 0.25f)};
  channels[1][3] = std::numeric_limits<float>::quiet_NaN();
  // Finite on input, but a gain of about 3.98 takes it past the float range, so the check has to
  // cover the product too.
  channels[2][4] = 3e38f;
  testing::run(trim, channels);
  const float gain = std::pow(10.0f, 0.6f);
  for (const Channel& c : channels) EXPECT_EQ(c[0], 0.25f * gain);
  EXPECT_EQ(channels[1][3], 0.0f);
  EXPECT_EQ(channels[2][4], 0.0f);
}

}  // namespace
}  // namespace tso
