/*
 * Tests the shared gain curve first as a pure function, then the Compressor and Contour effects
 * built on top of it. Parameters are set by their text ids, and makeSettings shows how they are
 * translated for the processor without any audio being run. The audio tests set the parameters,
 * call prepare and then compare the settled output level with the level the curve predicts. Many
 * expectations therefore also depend on default parameter values, such as the -18 dB threshold and
 * the 3:1 ratio.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/dynamics/compressor.h"
#include "effects/modules/dynamics/contour.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dynamics/dynamics_processor.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;
using Curve = DynamicsProcessor::Curve;

// One point on a static curve: the detected level goes in and the gain change in decibels, not the
// output level, is expected back.
struct CurveCase {
  const char* description;
  Curve curve;
  float levelDb;
  float expectedDb;
};

TEST(DynamicsCurve, GivesTheStaticGainOfBothBranches) {
  // The initialisers are positional: upper threshold, slope above it, lower level, lower ratio,
  // knee width, largest lift, lift floor and largest expansion cut. A slope is output change per
  // input change, so 3:1 is 1/3 and an infinite ratio is 0.
  const Curve compress{-18, 1.0f / 3.0f, -120, 1, 0, 18, -65, 60};
  const Curve soft{-18, 0.5f, -120, 1, 6, 18, -65, 60};
  const Curve lift{-18, 1, -40, 0.5f, 0, 18, -65, 60};
  const Curve expand{-18, 1, -40, 2, 0, 18, -65, 30};
  // At -6 dB the 3:1 curve is 12 dB over its threshold, giving 12 x (1/3 - 1) = -8. At -68 dB the
  // lift would be 28 x 0.5 = 14, but the level is 3 dB under the -65 floor, halfway through the 6
  // dB fade, so 7 remains. Expansion at -80 would take 40 dB and stops at its range of 30.
  const CurveCase cases[] = {
      {"below threshold", compress, -30, 0},
      {"hard knee 3:1", compress, -6, -8},
      {"infinite ratio", {-18, 0, -120, 1, 0, 18, -65, 60}, 0, -18},
      {"soft knee centre", soft, -18, -0.375f},
      {"soft knee below", soft, -21.5f, 0},
      {"lift by half the distance", lift, -60, 10},
      {"lift limited", {-18, 1, -40, 0.1f, 0, 18, -65, 60}, -60, 18},
      {"lift fading under the floor", lift, -68, 0.5f * 14.0f},
      {"lift gone 6 dB under the floor", lift, -72, 0},
      {"expansion", expand, -50, -10},
      {"expansion limited", expand, -80, -30},
  };
  for (const CurveCase& c : cases)
    EXPECT_NEAR(DynamicsProcessor::staticGainDb(c.levelDb, c.curve), c.expectedDb, 1e-4) << c.description;
}

class CompressorTest : public ::testing::Test {
 protected:
  // Kept apart from construction so that a test can set its parameters first, or read makeSettings
  // without preparing at all.
  void prepare() { compressor.prepare(48000.0, 512); }
  Compressor compressor;
};

TEST_F(CompressorTest, AnInfiniteRatioHoldsTheLevelAtTheThreshold) {
  testing::set(compressor, "ratio", 100.0f);
  testing::set(compressor, "knee_db", 0.0f);
  // The top ratio of 100 has to mean a slope of exactly 0, not 0.01, or the level would still
  // creep above the threshold.
  EXPECT_EQ(compressor.makeSettings().slope, 0.0f);
  prepare();
  const Channel out = testing::runMono(compressor, testing::constant(48000, 0.5f));
  EXPECT_NEAR(testing::toDb(out[47999]), -18.0, 0.01);
}

TEST_F(CompressorTest, ThreeToOneReducesTheOvershootByTwoThirds) {
  testing::set(compressor, "knee_db", 0.0f);
  prepare();
  const Channel out = testing::runMono(compressor, testing::constant(48000, 0.5f));
  const double in = testing::toDb(0.5);
  // The input is about -6.02 dBFS, 11.98 dB over the threshold. A third of that remains, so the
  // output settles near -14.01 dBFS.
  EXPECT_NEAR(testing::toDb(out[47999]), -18.0 + (in + 18.0) / 3.0, 0.01);
}

TEST_F(CompressorTest, RatioOneAndBlendZeroAreBitExact) {
  testing::set(compressor, "ratio", 1.0f);
  prepare();
  const Channel in = testing::noise(8192);
  EXPECT_EQ(testing::runMono(compressor, in), in);
  Compressor blendless;
  // The high ratio makes sure there is gain reduction to hide: with blend at 0 none of it may
  // reach the output, not even as a rounding difference.
  testing::set(blendless, "blend", 0.0f);
  testing::set(blendless, "ratio", 20.0f);
  blendless.prepare(48000.0, 512);
  EXPECT_EQ(testing::runMono(blendless, in), in);
}

TEST_F(CompressorTest, AutoMakeupAddsTheCurvesReductionAtTheReference) {
  testing::set(compressor, "auto_mk", 100.0f);
  prepare();
  // At the -12 dBFS reference the 3:1 curve (3 dB knee) takes 4 dB: quiet material gains 4 dB.
  const Channel quiet = testing::sine(1000.0, 48000.0, 24000, 0.0001f);
  // The sine peaks at -80 dBFS, far under the threshold, so makeup is the only gain acting on it.
  // The first 12000 samples are left out of the measurement.
  const Channel out = testing::runMono(compressor, quiet);
  EXPECT_NEAR(testing::toDb(testing::rms(out, 12000) / testing::rms(quiet, 12000)), 4.0, 0.01);
}

TEST_F(CompressorTest, MapsItsParametersOntoTheProcessor) {
  // The detector choice is a float parameter that is rounded to the nearest index, so 1.6 becomes
  // 2.
  testing::set(compressor, "detector", 1.6f);
  testing::set(compressor, "key_hp_hz", 10.0f);
  testing::set(compressor, "blend", 40.0f);
  const DynamicsSettings s = compressor.makeSettings();
  EXPECT_EQ(s.detector, 2);
  // 10 Hz counts as switched off and is passed on as 0, whereas 200 Hz further down goes through
  // unchanged.
  EXPECT_EQ(s.keyHighPassHz, 0.0f);
  EXPECT_FLOAT_EQ(s.blend, 0.4f);
  EXPECT_EQ(s.lowerRatio, 1.0f);
  testing::set(compressor, "key_hp_hz", 200.0f);
  EXPECT_EQ(compressor.makeSettings().keyHighPassHz, 200.0f);
}

TEST_F(CompressorTest, TheKeyHighPassIgnoresLowFrequencies) {
  testing::set(compressor, "key_hp_hz", 2000.0f);
  testing::set(compressor, "ratio", 10.0f);
  prepare();
  // 60 Hz lies about five octaves under the 2 kHz key filter, so the detector hardly sees the tone
  // although it is as loud as the 8 kHz one.
  const double lowGain = testing::sineGain(compressor, 60.0, 48000.0, 48000, 0.5f);
  const double highGain = testing::sineGain(compressor, 8000.0, 48000.0, 48000, 0.5f);
  EXPECT_GT(testing::toDb(lowGain), -1.0);
  EXPECT_LT(testing::toDb(highGain), -6.0);
}

TEST_F(CompressorTest, AttackIsAudibleOnAStep) {
  testing::set(compressor, "att_ms", 10.0f);
  testing::set(compressor, "ratio", 100.0f);
  prepare();
  // After the warm-up the gain follows the 10 ms attack: a step is reduced gradually.
  Channel x = testing::constant(48000, 0.001f);
  for (int i = 24000; i < 48000; ++i) x[std::size_t(i)] = 0.5f;
  const Channel out = testing::runMono(compressor, x);
  // The first loud sample must pass almost unreduced. 2400 samples later, five attack times, the
  // level should be close to its resting value of -18 dBFS, about 0.126.
  EXPECT_GT(out[24000], 0.4f);
  EXPECT_LT(out[24000 + 2400], 0.15f);
}

class ContourTest : public ::testing::Test {
 protected:
  Contour contour;
};

TEST_F(ContourTest, AmountZeroLeavesOnlyDriveAndOutput) {
  testing::set(contour, "amount", 0.0f);
  testing::set(contour, "drive_db", 6.0f);
  testing::set(contour, "output_db", -3.0f);
  const DynamicsSettings s = contour.makeSettings();
  EXPECT_EQ(s.slope, 1.0f);
  EXPECT_EQ(s.lowerRatio, 1.0f);
  contour.prepare(48000.0, 512);
  const Channel in = testing::noise(4096);
  const Channel out = testing::runMono(contour, in);
  // Drive and output add up in decibels: 6 - 3 = 3 dB, a plain factor of about 1.41 on the noise.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i] * dbToGain(3.0f), 1e-6);
}

TEST_F(ContourTest, MapsModesRatiosAndTimes) {
  testing::set(contour, "amount", 50.0f);
  testing::set(contour, "lower_mode", 2.0f);
  testing::set(contour, "lower_ratio", 4.0f);
  // The amount acts on the exponent of the ratio: at 50 % a ratio of 4 becomes the square root of
  // 4, which is 2, not the linear midpoint 2.5. Mode 1 lifts instead of expanding and uses the
  // reciprocal, 0.5.
  EXPECT_EQ(contour.makeSettings().lowerRatio, 2.0f);
  testing::set(contour, "lower_mode", 1.0f);
  EXPECT_FLOAT_EQ(contour.makeSettings().lowerRatio, 0.5f);
  testing::set(contour, "lower_db", -5.0f);
  testing::set(contour, "upper_db", -20.0f);
  // The lower level may not rise above the upper one, so -5 is held at -20.
  EXPECT_EQ(contour.makeSettings().lowerLevelDb, -20.0f);
  // A single time choice sets both attack and release, while the release shape can still be
  // overridden by its own parameter.
  testing::set(contour, "time", 2.0f);
  EXPECT_EQ(contour.makeSettings().attackMs, 20.0f);
  EXPECT_EQ(contour.makeSettings().releaseMs, 300.0f);
  EXPECT_EQ(contour.makeSettings().smoothRelease, 1);
  testing::set(contour, "release_shape", 0.0f);
  EXPECT_EQ(contour.makeSettings().smoothRelease, 0);
  // The numbering differs from the processor's: the untouched parameter yields detector 1, and
  // setting it to 1 yields 0.
  EXPECT_EQ(contour.makeSettings().detector, 1);
  testing::set(contour, "detector", 1.0f);
  EXPECT_EQ(contour.makeSettings().detector, 0);
}

TEST_F(ContourTest, LiftsQuietMaterialByTheLowerRatio) {
  testing::set(contour, "lower_mode", 1.0f);
  testing::set(contour, "lower_ratio", 2.0f);
  contour.prepare(48000.0, 512);
  // -60 dBFS lies 20 dB under the -40 dBFS level: a 2:1 lift adds 10 dB.
  const Channel out = testing::runMono(contour, testing::constant(48000, 0.001f));
  EXPECT_NEAR(testing::toDb(out[47999]), -50.0, 0.05);
}

TEST_F(ContourTest, ExpandsDownwardsWithinTheRange) {
  testing::set(contour, "lower_mode", 2.0f);
  testing::set(contour, "lower_ratio", 3.0f);
  testing::set(contour, "expand_range_db", 12.0f);
  testing::set(contour, "knee_db", 0.0f);
  contour.prepare(48000.0, 512);
  const Channel out = testing::runMono(contour, testing::constant(48000, 0.001f));
  // 20 dB under the lower level, 3:1 expansion would take 20 x 2 = 40 dB. The range stops it at
  // 12, so -60 dBFS ends at -72.
  EXPECT_NEAR(testing::toDb(out[47999]), -72.0, 0.05);
}

}  // namespace
}  // namespace tso
