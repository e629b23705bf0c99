#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/modules/dsp/lfo_shape.h"
#include "effects/modules/dsp/tempo_lfo.h"

namespace tso {
namespace {

TEST(LfoShape, WholeCyclesGiveThePhaseZeroValueOfEveryShape) {
  const float atZero[5] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  for (int shape = 0; shape < 5; ++shape)
    for (double phase : {0.0, 1.0, 2.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
      EXPECT_FLOAT_EQ(lfoShapeValue(phase, {shape, 0.5f, 0.0f, 0.0f}), atZero[shape]) << shape << " " << phase;
  EXPECT_EQ(lfoShapeValue(0.3, {7, 0.5f, 0.0f, 0.0f}), 0.0f);
}

TEST(LfoShape, ShapesSkewPulseWidthAndFold) {
  struct Case {
    LfoShapeParams params;
    double phase;
    float value;
  };
  const Case cases[] = {
      {{0, 0.5f, 0.0f, 0.0f}, 0.5, 1.0f},
      {{0, 0.5f, 0.0f, 0.0f}, 0.25, 0.5f},
      {{1, 0.5f, 0.0f, 0.0f}, 0.25, 0.5f},
      {{1, 0.5f, 0.0f, 0.0f}, 0.75, 0.5f},
      {{2, 0.5f, 0.0f, 0.0f}, 0.75, 0.75f},
      {{3, 0.5f, 0.0f, 0.0f}, 0.75, 0.25f},
      // Skew 1 maps the whole cycle onto the rising half; -1 onto the falling half.
      {{0, 0.5f, 1.0f, 0.0f}, 0.999999, 1.0f},
      {{1, 0.5f, 1.0f, 0.0f}, 0.5, 0.5f},
      {{1, 0.5f, -1.0f, 0.0f}, 0.0, 1.0f},
      {{1, 0.5f, -1.0f, 0.0f}, 0.5, 0.5f},
      {{1, 0.5f, 0.5f, 0.0f}, 0.75, 1.0f},
      // Pulse width is kept within [0.05, 0.95].
      {{4, 0.0f, 0.0f, 0.0f}, 0.04, 1.0f},
      {{4, 0.0f, 0.0f, 0.0f}, 0.06, 0.0f},
      {{4, 1.0f, 0.0f, 0.0f}, 0.96, 0.0f},
      {{4, 0.3f, 0.0f, 0.0f}, 0.29, 1.0f},
      // Fold 1 reflects everything above 0.5: the triangle peaks at a quarter and is 0 at the half.
      {{1, 0.5f, 0.0f, 1.0f}, 0.25, 0.5f},
      {{1, 0.5f, 0.0f, 1.0f}, 0.5, 0.0f},
      {{1, 0.5f, 0.0f, 1.0f}, 0.375, 0.25f},
      {{4, 0.5f, 0.0f, 1.0f}, 0.1, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(lfoShapeValue(c.phase, c.params), c.value, 1e-5)
        << c.params.shape << " skew " << c.params.skew << " fold " << c.params.fold << " at " << c.phase;
}

constexpr double kRate = 48000.0;

TEST(TempoLfo, ExponentialShapeAndInversion) {
  EXPECT_FLOAT_EQ(TempoLfo::shapeValue(0.0, 4, false), 0.0f);
  EXPECT_FLOAT_EQ(TempoLfo::shapeValue(0.5, 4, false), 1.0f);
  EXPECT_FLOAT_EQ(TempoLfo::shapeValue(0.25, 4, false), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(TempoLfo::shapeValue(0.25, 4, true), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(TempoLfo::shapeValue(0.25, 9, false), 0.0f);
}

TEST(TempoLfo, SyncedPhaseFollowsThePlayingTransport) {
  TempoLfo lfo;
  lfo.prepare(kRate, 0.0, 30.0, 50.0);
  lfo.resetRate(0.5f);
  Transport transport{kRate, 120.0, 0.0, true};
  TempoLfoSettings settings;
  float out[2];
  // One cycle per beat at 120 bpm: 24000 samples; the sine is 1 half a beat in.
  lfo.setBlock(transport, settings, 0.5f, 0.25f);
  for (int i = 0; i < 12000; ++i) lfo.step(0.25f, out);
  lfo.step(0.25f, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-6f);
  EXPECT_NEAR(out[1], 0.5f, 1e-4f);  // a quarter cycle further on

  // Another instance started at the same beat agrees exactly.
  TempoLfo other;
  other.prepare(kRate, 0.0, 30.0, 50.0);
  other.resetRate(3.0f);
  Transport later{kRate, 120.0, 0.5, true};
  other.setBlock(later, settings, 3.0f, 0.25f);
  float otherOut[2];
  other.step(0.25f, otherOut);
  lfo.setBlock(Transport{kRate, 120.0, 0.5 + 1.0 / 24000.0, true}, settings, 0.5f, 0.25f);
  lfo.step(0.25f, out);
  other.step(0.25f, otherOut);
  EXPECT_FLOAT_EQ(out[0], otherOut[0]);
}

TEST(TempoLfo, AStoppedTransportHoldsThePhase) {
  TempoLfo lfo;
  lfo.prepare(kRate, 0.0, 0.0, 50.0);
  lfo.resetRate(1.0f);
  TempoLfoSettings settings;
  settings.shape = 2;
  lfo.setBlock(Transport{kRate, 120.0, 0.25, false}, settings, 1.0f, 0.0f);
  float out[2];
  for (int i = 0; i < 1000; ++i) {
    lfo.step(0.0f, out);
    ASSERT_FLOAT_EQ(out[0], 0.25f);
  }
}

TEST(TempoLfo, ASettingsChangeIsCancelledAndFadesOut) {
  TempoLfo lfo;
  lfo.prepare(kRate, 0.0, 30.0, 50.0);
  lfo.resetRate(1.0f);
  TempoLfoSettings settings;
  settings.shape = 1;
  const Transport transport{kRate, 120.0, 0.2, false};
  lfo.setBlock(transport, settings, 1.0f, 0.0f);
  float out[2];
  lfo.step(0.0f, out);
  const float before = out[0];
  settings.invert = true;
  lfo.setBlock(transport, settings, 1.0f, 0.0f);
  lfo.step(0.0f, out);
  EXPECT_NEAR(out[0], before, 1e-6f);  // no step at the change
  for (int i = 0; i < int(0.3 * kRate); ++i) lfo.step(0.0f, out);
  EXPECT_NEAR(out[0], 1.0f - before, 1e-4f);  // then the inverted value

  // Without a jump fade the change lands at once.
  TempoLfo direct;
  direct.prepare(kRate, 0.0, 0.0, 50.0);
  direct.resetRate(1.0f);
  settings.invert = false;
  direct.setBlock(transport, settings, 1.0f, 0.0f);
  direct.step(0.0f, out);
  settings.invert = true;
  direct.setBlock(transport, settings, 1.0f, 0.0f);
  direct.step(0.0f, out);
  EXPECT_NEAR(out[0], before, 1e-6f);  // the change is still cancelled on its first sample
  direct.step(0.0f, out);
  EXPECT_NEAR(out[0], 1.0f - before, 1e-6f);
}

TEST(TempoLfo, RetriggerHeldReanchorsOnlyOnce) {
  TempoLfo lfo;
  lfo.prepare(kRate, 0.0, 0.0, 50.0);
  lfo.resetRate(1.0f);
  TempoLfoSettings settings;
  settings.shape = 2;
  settings.cycleBeats = 4.0;
  settings.retrigger = true;
  // Without a jump fade a block's correction lasts its first sample: read the second.
  const auto valueAt = [&](double beat) {
    lfo.setBlock(Transport{kRate, 120.0, beat, true}, settings, 1.0f, 0.0f);
    float out[2];
    lfo.step(0.0f, out);
    lfo.step(0.0f, out);
    return out[0];
  };
  const float oneSample = float(1.0 / 24000.0 / 4.0);
  EXPECT_NEAR(valueAt(1.0), oneSample, 1e-6f);         // anchored at beat 1
  EXPECT_NEAR(valueAt(3.0), 0.5f + oneSample, 1e-6f);  // still anchored at beat 1
  settings.retrigger = false;
  EXPECT_NEAR(valueAt(3.0), 0.75f + oneSample, 1e-6f);  // back on the song grid
  settings.retrigger = true;
  EXPECT_NEAR(valueAt(3.0), oneSample, 1e-6f);  // a new rising edge
}

TEST(TempoLfo, FreeRateWithoutTempoOrCycle) {
  for (double bpm : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
    TempoLfo lfo;
    lfo.prepare(kRate, 0.0, 0.0, 0.0);
    lfo.resetRate(2.0f);
    TempoLfoSettings settings;
    settings.shape = 2;
    lfo.setBlock(Transport{kRate, bpm, 7.0, true}, settings, 2.0f, 0.0f);
    float out[2];
    for (int i = 0; i < 6000; ++i) lfo.step(0.0f, out);
    lfo.step(0.0f, out);
    EXPECT_NEAR(out[0], 0.25f, 1e-5f) << bpm;  // 2 Hz: a quarter cycle in 6000 samples
  }
}

}  // namespace
}  // namespace tso
