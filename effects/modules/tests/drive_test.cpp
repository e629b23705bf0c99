/*
 * Checks the drive module at two levels: its static curve, oversampling and level-table functions
 * directly, then whole instances run on test signals. Quality decides the latency, and the dry
 * path is delayed to match, so many comparisons are shifted by three samples. Parameters set
 * before prepare hold from the start, while changes made between runs are ramped or crossfaded,
 * and the expectations skip or bound those stretches.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/distortion/drive.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

TEST(DriveCurves, AntiAliasedCurvesMatchTheirCurvesOnConstantInput) {
  for (int curve = 0; curve < 4; ++curve) {
    for (double x : {-3.0, -0.7, 0.0, 0.4, 0.9999, 2.5}) {
      const double expected = Drive::curveValue(curve, x, 0.8);
      // With two equal inputs the usual difference quotient of the antiderivative would be 0 / 0,
      // so the curve's own value is expected. The next check uses inputs 1e-7 apart, where that
      // quotient would lose most of its digits to rounding.
      EXPECT_NEAR(Drive::shapeAdaa(curve, x, x, 0.8), expected, 1e-9) << curve << " " << x;
      EXPECT_NEAR(Drive::shapeAdaa(curve, x, x + 1e-7, 0.8), expected, 1e-6) << curve << " " << x;
    }
  }
  // Across a difference the result is the mean of the curve between the two inputs.
  EXPECT_NEAR(Drive::shapeAdaa(Drive::kHard, 0.0, 2.0, 1.0), (0.5 + 1.0) / 2.0, 1e-12);
  // Folding reflects the input at 1: 1.5 comes back as 2 - 1.5 = 0.5, and 3 as 2 - 3 = -1.
  EXPECT_NEAR(Drive::curveValue(Drive::kFold, 1.5, 1.0), 0.5, 1e-12);
  EXPECT_NEAR(Drive::curveValue(Drive::kFold, 3.0, 1.0), -1.0, 1e-12);
}

TEST(DriveCurves, AutoQualityOversamplesWithHysteresis) {
  // The last argument is the current state. High always oversamples here and eco does not,
  // whatever that state is.
  EXPECT_TRUE(Drive::chooseOversampling(Drive::kSoft, 0.0f, Drive::kHigh, false));
  EXPECT_FALSE(Drive::chooseOversampling(Drive::kHard, 36.0f, Drive::kEco, true));
  EXPECT_TRUE(Drive::chooseOversampling(Drive::kFold, 0.0f, Drive::kAuto, false));
  EXPECT_FALSE(Drive::chooseOversampling(Drive::kSoft, 18.0f, Drive::kAuto, false));
  // From off, the soft curve needs more than 18 dB to switch on. From on, crunch holds at 16.5 dB
  // and lets go at 16, so a drive hovering near one threshold does not toggle the oversampling
  // back and forth.
  EXPECT_TRUE(Drive::chooseOversampling(Drive::kSoft, 18.5f, Drive::kAuto, false));
  EXPECT_TRUE(Drive::chooseOversampling(Drive::kCrunch, 16.5f, Drive::kAuto, true));
  EXPECT_FALSE(Drive::chooseOversampling(Drive::kCrunch, 16.0f, Drive::kAuto, true));
}

TEST(DriveLevels, TheTableKeepsPinkNoiseNearItsLevel) {
  const Drive::LevelTable& table = Drive::levelTable();
  // Both calls must return the same object, so the table is shared and not built again for each
  // caller.
  EXPECT_EQ(&table, &Drive::levelTable());
  for (int curve = 0; curve < 4; ++curve) {
    EXPECT_NEAR(table[std::size_t(curve)][0], 0.0f, 1.5f) << curve;  // at 0 dB the curves barely touch -18 dBFS
    for (int k = 1; k < Drive::kDriveSteps; ++k) EXPECT_TRUE(std::isfinite(table[std::size_t(curve)][std::size_t(k)]));
  }
  // More drive, more compensation, for the saturating curves.
  EXPECT_LT(table[0][36], table[0][6]);
  EXPECT_LT(table[2][36], table[2][6]);
}

class DriveTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no ramp, delay or filter state carries over
  // from one to the next.
  Drive drive;
};

TEST_F(DriveTest, AtAmountZeroTheOutputIsTheInputDelayedByTheLatency) {
  testing::set(drive, "mix", 0.0f);
  drive.prepare(48000.0, 512);
  // The latency is reported even when the effect is fully dry, so moving the mix does not change
  // the alignment.
  EXPECT_EQ(drive.latencySamples(), 3);
  const Channel in = testing::noise(2000);
  const Channel out = testing::runMono(drive, in);
  // The comparison is exact: the dry path must be a pure delay with no filtering or gain. It
  // starts at 3 because the samples before that have no input to match.
  for (int i = 3; i < 2000; ++i) ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i - 3)]) << i;
  EXPECT_EQ(out[0], 0.0f);

  Drive eco;
  testing::set(eco, "mix", 0.0f);
  testing::set(eco, "quality", 1.0f);
  eco.prepare(48000.0, 512);
  EXPECT_EQ(eco.latencySamples(), 0);
  EXPECT_EQ(testing::runMono(eco, in), in);
}

TEST_F(DriveTest, ItsLatencyFollowsTheQualityAndTheDryPathStaysAligned) {
  testing::set(drive, "mix", 0.0f);
  testing::set(drive, "quality", 1.0f);
  drive.prepare(48000.0, 512);
  EXPECT_EQ(drive.latencySamples(), 0);
  testing::set(drive, "quality", 2.0f);
  const Channel in = testing::noise(2000);
  const Channel out = testing::runMono(drive, in);
  // The latency is read after the run, since the new quality is set after prepare. The loop below
  // then requires the dry path to be delayed by 3 from the start of that run.
  EXPECT_EQ(drive.latencySamples(), 3);
  for (int i = 3; i < 2000; ++i) ASSERT_EQ(out[std::size_t(i)], in[std::size_t(i - 3)]) << i;
}

TEST_F(DriveTest, TheWetPathIsAlignedWithTheReportedLatency) {
  for (float quality : {0.0f, 1.0f, 2.0f}) {
    Drive quiet;
    testing::set(quiet, "drive_db", 0.0f);
    testing::set(quiet, "auto_gain", 0.0f);
    testing::set(quiet, "quality", quality);
    quiet.prepare(48000.0, 512);
    // A small impulse stays in the curves' linear range; its peak comes out at the latency.
    const Channel out = testing::runMono(quiet, testing::impulse(256, 100, 0.01f));
    const int at = testing::argMaxAbs(out) - 100;
    EXPECT_NEAR(at, quiet.latencySamples(), 1) << quality;
  }
}

TEST_F(DriveTest, FadesInFromTheDelayedInputAndIdlesAfterFadingOut) {
  testing::set(drive, "mix", 0.0f);
  drive.prepare(48000.0, 512);
  testing::runMono(drive, testing::noise(1000));
  testing::set(drive, "mix", 100.0f);
  testing::set(drive, "drive_db", 24.0f);
  const Channel loud = testing::sine(200.0, 48000.0, 4800, 0.8f);
  const Channel in = testing::runMono(drive, loud);
  EXPECT_GT(testing::rms(in, 960), 0.0);
  testing::set(drive, "mix", 0.0f);
  const Channel out = testing::runMono(drive, loud);
  // 10 ms for the amount, then 10 ms for the fade: from 960 samples on the input passes, delayed.
  for (int i = 1000; i < 4800; ++i) ASSERT_EQ(out[std::size_t(i)], loud[std::size_t(i - 3)]) << i;
}

TEST_F(DriveTest, AutoLevelHoldsTheLoudnessOfNoiseAcrossTheDrive) {
  for (float db : {6.0f, 18.0f, 30.0f}) {
    Drive levelled;
    testing::set(levelled, "drive_db", db);
    levelled.prepare(48000.0, 512);
    const Channel in = testing::noise(48000, 0.2f);
    const Channel out = testing::runMono(levelled, in);
    // The level is measured from 0.2 s on, to leave the settling out, and as a ratio to the
    // input's level over the same stretch.
    EXPECT_NEAR(testing::toDb(testing::rms(out, 9600) / testing::rms(in, 9600)), 0.0, 2.5) << db;
  }
}

TEST_F(DriveTest, ConstantInputStaysFiniteWithEveryCurve) {
  for (float curve : {0.0f, 1.0f, 2.0f, 3.0f}) {
    Drive constantDrive;
    testing::set(constantDrive, "mode", curve);
    testing::set(constantDrive, "drive_db", 36.0f);
    testing::set(constantDrive, "asym", 1.0f);
    constantDrive.prepare(48000.0, 512);
    const Channel out = testing::runMono(constantDrive, testing::constant(48000, 0.7f));
    // Constant input makes neighbouring samples equal, the case where a bare difference quotient
    // gives NaN, so this covers it in the full signal path.
    EXPECT_TRUE(testing::allFinite(out));
    EXPECT_LT(std::fabs(out[47999]), 0.01f) << curve;  // the DC blocker takes the constant away
  }
}

TEST_F(DriveTest, CurveChangesCrossfadeWithoutAJump) {
  drive.prepare(48000.0, 512);
  const Channel in = testing::sine(300.0, 48000.0, 9600, 0.5f);
  // The sine is cut without a phase jump, so any step at the border comes from the module.
  Channel first(in.begin(), in.begin() + 4800);
  Channel second(in.begin() + 4800, in.end());
  const Channel a = testing::runMono(drive, first);
  testing::set(drive, "mode", 2.0f);
  const Channel b = testing::runMono(drive, second);
  EXPECT_LT(std::fabs(b[0] - a[4799]), 0.1f);
  float largestStep = 0.0f;
  for (std::size_t i = 1; i < b.size(); ++i) largestStep = std::max(largestStep, std::fabs(b[i] - b[i - 1]));
  // The input itself moves by at most about 0.02 per sample (2 x pi x 300 / 48000 x 0.5), which
  // leaves room for the drive's gain but not for a hard switch between curves.
  EXPECT_LT(largestStep, 0.2f);
}

}  // namespace
}  // namespace tso
