#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "effects/modules/convolver/moving_rms.h"
#include "effects/modules/convolver/noise_bed.h"
#include "effects/modules/convolver/tone_bed.h"

namespace tso::convolver {
namespace {

TEST(MovingRms, ReturnsTheRootOfAConstantPowerAndGrowsItsWindowByFourPerPush) {
  MovingRms rms;
  rms.prepare(48000);
  rms.setTarget(480);
  float value = 0.0f;
  for (int i = 0; i < 600; ++i) value = rms.push(0.25);
  EXPECT_NEAR(value, 0.5f, 1e-6f);
  for (int i = 0; i < 600; ++i) value = rms.push(100.0);  // counts as 64
  EXPECT_NEAR(value, 8.0f, 1e-5f);

  MovingRms growing;
  growing.prepare(48000);
  growing.setTarget(1);
  growing.push(1.0);
  growing.setTarget(48000);
  for (int i = 0; i < 11999; ++i) growing.push(1.0);
  EXPECT_EQ(growing.currentLength(), 1 + 4 * 11999);
  growing.push(1.0);
  EXPECT_EQ(growing.currentLength(), 48000);
  growing.setTarget(1000000);
  EXPECT_EQ(growing.targetLength(), 48000);
  growing.setTarget(-5);
  EXPECT_EQ(growing.targetLength(), 1);
}

double goertzel(const std::vector<float>& x, double hz, double rate) {
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s0 = double(v) + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The energy within 8 Hz of a frequency (the detuned oscillator pairs lie a few Hz apart).
double bandEnergy(const std::vector<float>& x, double hz, double rate) {
  double sum = 0.0;
  for (int d = -8; d <= 8; ++d) sum += goertzel(x, hz + d, rate);
  return sum;
}

TEST(ToneBed, TheOffsetMovesEveryPartialByTheSameHertz) {
  const double rate = 48000.0;
  // Note 84 (1046.5 Hz): its partials lie above the 0.11 x carrier (990 Hz) from which the
  // shifter's low-pass removes the upper sideband.
  const double root = 440.0 * std::exp2((84.0 - 69.0) / 12.0);
  for (double offset : {150.0, -80.0}) {
    ToneBed bed;
    bed.prepare(rate);
    bed.setNote(84.0);
    bed.setOffset(offset);
    bed.setColour(1.0);
    std::vector<float> left(48000);
    for (float& v : left) v = bed.next().first;
    // The first two partials sit "offset" Hz above their harmonic places, not on them.
    for (int harmonic : {1, 2}) {
      const double moved = bandEnergy(left, harmonic * root + offset, rate);
      const double unmoved = bandEnergy(left, harmonic * root, rate);
      EXPECT_GT(10.0 * std::log10(moved / unmoved), 20.0) << offset << " " << harmonic;
    }
  }
}

TEST(ToneBed, NotesAboveTheRateAreCapped) {
  ToneBed bed;
  bed.prepare(8000.0);
  bed.setNote(108.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bed.increment(i), 0.45);
}

TEST(NoiseBed, RepeatsItsSequenceAfterResetAndScalesItsBand) {
  NoiseBed bed;
  bed.prepare(48000.0);
  std::vector<float> first(1000), second(1000);
  for (float& v : first) v = bed.next();
  bed.reset();
  for (float& v : second) v = bed.next();
  EXPECT_EQ(first, second);
  bed.setColour(1.0);
  EXPECT_FLOAT_EQ(bed.gain(), float(std::sqrt(24000.0 / 9000.0)));
  bed.setColour(-1.0);
  EXPECT_FLOAT_EQ(bed.gain(), 4.0f);  // a 40-400 Hz band is capped at 4
}

}  // namespace
}  // namespace tso::convolver
