// Rack modulators: the beat clock following the host, the five kinds' values, triggers, smoothing and
// the crossfade after a resynchronisation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/modules/dsp/lfo_shape.h"
#include "effects/rack/control/control_bank.h"
#include "effects/rack/modulation/modulator_set.h"

namespace tso {
namespace {

constexpr double kRate = 48000.0;

ModulatorSpec modulator(ModulatorKind kind, std::vector<ParamSetting> params = {}) {
  ModulatorSpec spec;
  spec.id = "m";
  spec.kind = kind;
  spec.params = std::move(params);
  return spec;
}

Transport playing(double beat, double bpm = 120.0) {
  Transport t;
  t.bpm = bpm;
  t.beatPosition = beat;
  t.isPlaying = true;
  return t;
}

struct Rig {
  ControlBank controls;
  ModulatorSet set;
  explicit Rig(ModulatorSpec spec, std::vector<ControlSpec> controlSpecs = {}) {
    controls.assign(std::move(controlSpecs));
    controls.prepare(kRate);
    set.build({std::move(spec)}, controls);
    set.prepare(kRate);
  }
  // Renders from `from` to `to` (multiples of 32) and returns every output sample.
  std::vector<float> render(std::int64_t from, std::int64_t to) {
    std::vector<float> out;
    for (std::int64_t p = from; p < to; p += 32) {
      set.render(p, controls);
      out.insert(out.end(), set.outputs(0), set.outputs(0) + 32);
    }
    return out;
  }
};

TEST(BeatClock, FollowsTheHostTransport) {
  Rig rig(modulator(ModulatorKind::BeatLfo));
  ModulatorSet& set = rig.set;
  set.syncTransport(0, playing(2.0));
  EXPECT_DOUBLE_EQ(set.beatAt(24000), 3.0);

  // 0.01 beat off the prediction: re-anchored at its own position and absorbed over 50 ms.
  set.syncTransport(24000, playing(3.01));
  EXPECT_NEAR(set.beatAt(24000), 3.0, 1e-9);
  EXPECT_NEAR(set.beatAt(24000 + 1200), 3.05 + 0.005, 1e-9);
  EXPECT_NEAR(set.beatAt(24000 + 2400), 3.1 + 0.01, 1e-9);
  // 0.02 beat (above 1/64) jumps.
  set.syncTransport(48000, playing(4.03));
  EXPECT_NEAR(set.beatAt(48000), 4.03, 1e-9);

  // Stopped: free-runs; a tempo change keeps the position.
  Transport stopped = playing(0.0, 60.0);
  stopped.isPlaying = false;
  set.syncTransport(72000, stopped);
  EXPECT_NEAR(set.beatAt(72000), 5.03, 1e-9);
  EXPECT_NEAR(set.beatAt(120000), 6.03, 1e-9);
  // Starting playback jumps to the host's position even when close.
  set.syncTransport(120000, playing(6.0301, 60.0));
  EXPECT_NEAR(set.beatAt(120000), 6.0301, 1e-9);

  // Without a transport the clock starts at beat 0 and runs at 120 BPM.
  Rig fresh(modulator(ModulatorKind::BeatLfo));
  fresh.set.syncTransport(0, Transport{0.0, 0.0, NAN, false});
  EXPECT_DOUBLE_EQ(fresh.set.beatAt(24000), 1.0);
}

TEST(Modulators, BeatLfoReadsItsShapeAndCrossfadesAfterAJump) {
  Rig rig(modulator(ModulatorKind::BeatLfo, {{"phase", 0.25f}}));
  rig.set.syncTransport(0, playing(2.0));
  rig.set.render(0, rig.controls);
  EXPECT_FLOAT_EQ(rig.set.outputs(0)[0], lfoShapeValue(0.25, LfoShapeParams{}));
  std::vector<float> before = rig.render(32, 3200);
  const float last = before.back();
  rig.set.syncTransport(3200, playing(2.5));
  const std::vector<float> after = rig.render(3200, 3200 + 320);
  EXPECT_FLOAT_EQ(after[0], last) << "the first sample after the jump is the last before it";
  // Past 240 samples (5 ms) the output is on the new trajectory.
  const float expected = lfoShapeValue(2.5 + 250.0 / 24000.0 + 0.25, LfoShapeParams{});
  EXPECT_NEAR(after[250], expected, 1e-5f);
  EXPECT_GT(std::fabs(after[100] - lfoShapeValue(2.5 + 100.0 / 24000.0 + 0.25, LfoShapeParams{})), 1e-3f);
}

TEST(Modulators, LfoRunsFreeAndRestartsOnEngage) {
  Rig rig(modulator(ModulatorKind::Lfo, {{"shape", 2.0f}, {"phase", 0.1f}}));  // rising ramp: value = phase
  rig.set.syncTransport(0, Transport{});
  const std::vector<float> out = rig.render(0, 64);
  EXPECT_NEAR(out[0], 0.1f, 1e-6f);
  EXPECT_NEAR(out[48], 0.1f + 48.0f / 48000.0f, 1e-6f);
  rig.set.setEngaged(false, 64);
  rig.set.setEngaged(true, 64);
  EXPECT_NEAR(rig.render(64, 96)[0], 0.1f, 1e-6f);
}

TEST(Modulators, RampsRunOnceOrOnTheirCycle) {
  struct Case {
    const char* name;
    std::vector<ParamSetting> params;
    TriggerKind trigger;
    std::int64_t at;
    float expected;
  } cases[] = {
      {"half way up", {}, TriggerKind::Engage, 12000, 0.5f},
      {"held at the top", {}, TriggerKind::Engage, 48000, 1.0f},
      {"dropped without hold", {{"hold", 0.0f}}, TriggerKind::Engage, 48000, 0.0f},
      {"milliseconds win over beats", {{"durationMs", 500.0f}, {"durationBeats", 64.0f}}, TriggerKind::Engage, 12000, 0.5f},
      {"cycle restarts on the grid", {{"cycleBeats", 2.0f}}, TriggerKind::Cycle, 48000 + 12000, 0.5f},
      {"cycle in milliseconds at the tempo", {{"cycleBeats", 2.0f}, {"durationMs", 1000.0f}}, TriggerKind::Cycle, 48000 + 12000, 0.25f},
  };
  for (const Case& c : cases) {
    ModulatorSpec spec = modulator(ModulatorKind::Ramp, c.params);
    spec.trigger = c.trigger;
    Rig rig(spec);
    rig.set.syncTransport(0, playing(0.0));
    const std::vector<float> out = rig.render(0, c.at + 32);
    EXPECT_NEAR(out[std::size_t(c.at)], c.expected, 1e-4f) << c.name;
  }
}

TEST(Modulators, ControlRiseTriggersOnACrossingOnly) {
  ControlSpec amount;
  amount.id = "amt";
  amount.slot = 0;
  ModulatorSpec spec = modulator(ModulatorKind::Ramp, {{"hold", 0.0f}});
  spec.trigger = TriggerKind::ControlRise;
  spec.triggerControl = "amt";
  Rig rig(spec, {amount});
  rig.controls.setValue(0, 1.0f);
  rig.set.syncTransport(0, Transport{});
  EXPECT_EQ(rig.render(0, 64)[40], 0.0f) << "already above at the first render";
  rig.controls.setValue(0, 0.5f);
  EXPECT_EQ(rig.render(64, 96)[0], 0.0f);
  rig.controls.setValue(0, 0.6f);
  EXPECT_GT(rig.render(96, 128)[31], 0.0f) << "0.5 to 0.6 crosses 'above'";
  Rig second(spec, {amount});
  second.controls.setValue(0, 0.6f);
  second.set.syncTransport(0, Transport{});
  second.render(0, 32);
  second.controls.setValue(0, 0.7f);
  EXPECT_EQ(second.render(32, 64)[31], 0.0f) << "0.6 to 0.7 stays above";
}

TEST(Modulators, DriftIsSeededAndSmooth) {
  EXPECT_EQ(unitNoise(0, 1), 0.3855619430541992f);
  EXPECT_EQ(unitNoise(5, 7), 0.9517383575439453f);
  EXPECT_EQ(unitNoise(-1, 1), 0.12305790185928345f);
  Rig steps(modulator(ModulatorKind::Drift, {{"smooth", 0.0f}, {"seed", 1.0f}}));
  steps.set.syncTransport(0, playing(0.0));
  const std::vector<float> stepped = steps.render(0, 48000);
  EXPECT_EQ(stepped[0], unitNoise(0, 1));
  EXPECT_EQ(stepped[23999], unitNoise(0, 1));
  EXPECT_EQ(stepped[24000], unitNoise(1, 1));
  Rig smooth(modulator(ModulatorKind::Drift, {{"seed", 1.0f}}));
  smooth.set.syncTransport(0, playing(0.0));
  const std::vector<float> glided = smooth.render(0, 48000);
  EXPECT_EQ(glided[0], unitNoise(-1, 1));
  for (std::size_t i = 100; i < glided.size(); i += 997) EXPECT_NE(glided[i], glided[i - 100]) << i;
  EXPECT_NEAR(glided[24000 - 1], unitNoise(0, 1), 1e-4f);
}

TEST(Modulators, PatternEnvelopes) {
  auto pattern = [](std::vector<float> levels, std::vector<bool> ties, std::vector<ParamSetting> params) {
    ModulatorSpec spec = modulator(ModulatorKind::Pattern, std::move(params));
    spec.levels = std::move(levels);
    spec.ties = std::move(ties);
    return spec;
  };
  // "x_x.": one run over steps 0-1, a 0.75-beat pattern; the gate closes at 0.5 x duty.
  Modulator tied(pattern({1, 1, 0}, {true, false, false}, {}));
  ASSERT_EQ(tied.runs().size(), 1u);
  EXPECT_EQ(tied.runs()[0].stepCount, 2);
  {
    Rig rig(pattern({1, 1, 0}, {true, false, false}, {{"duty", 0.5f}, {"smoothMs", 0.0f}}));
    rig.set.syncTransport(0, playing(0.0));
    const std::vector<float> out = rig.render(0, 48000);
    EXPECT_NEAR(out[5000], 1.0f, 1e-6f) << "bodyDb 0 holds the level until the gate closes";
    EXPECT_LT(out[6000 + 1200], 0.05f) << "tail of 5 ms after the gate at 0.25 beat";
    EXPECT_NEAR(out[18000 + 3000], out[3000], 1e-6f) << "repeats every 0.75 beat";
  }
  // A last step tied into a first step that is on: one long note across the boundary.
  Modulator wrapped(pattern({1, 0, 1}, {false, false, true}, {}));
  ASSERT_EQ(wrapped.runs().size(), 1u);
  EXPECT_EQ(wrapped.runs()[0].firstStep, 2);
  EXPECT_EQ(wrapped.runs()[0].stepCount, 2);
  {
    // Swing 0.5 at 0.25-beat steps starts step 1 at 0.375 beat; a rise of 10 ms with anticipation
    // (0.02 beat at 120 BPM) peaks on the step.
    Rig rig(pattern({0, 1}, {false, false}, {{"swing", 0.5f}, {"riseMs", 10.0f}, {"anticipate", 1.0f}, {"smoothMs", 0.0f}}));
    rig.set.syncTransport(0, playing(0.0));
    const std::vector<float> out = rig.render(0, 12000);
    const std::size_t step = std::size_t(0.375 * 24000);
    const std::size_t riseStart = step - std::size_t(0.02 * 24000);
    EXPECT_EQ(out[riseStart - 10], 0.0f);
    EXPECT_GT(out[riseStart + 10], 0.0f);
    EXPECT_NEAR(out[step], 1.0f, 1e-3f);
  }
  {
    // bodyDb -60: after the rise the level falls to 0 over fallMs.
    Rig rig(pattern({1}, {false}, {{"bodyDb", -60.0f}, {"fallMs", 100.0f}, {"stepBeats", 4.0f}, {"smoothMs", 0.0f}}));
    rig.set.syncTransport(0, playing(0.0));
    const std::vector<float> out = rig.render(0, 48000);
    EXPECT_GT(out[48 + 2400], 0.0f);
    EXPECT_EQ(out[48 + 4800 + 100], 0.0f);
  }
}

// A set whose windows nothing reads past their first sample renders only that sample, carrying the
// running state through the rest: its first samples, and the cross-fades after host jumps that start
// from each window's last output, are those of the set that renders every sample.
TEST(ModulatorSet, AWindowReadAtItsStartOnlyGivesTheSameFirstSamples) {
  auto spec = [](ModulatorKind kind, std::vector<ParamSetting> params, TriggerKind trigger = TriggerKind::Engage) {
    ModulatorSpec s = modulator(kind, std::move(params));
    s.trigger = trigger;
    if (kind == ModulatorKind::Pattern) {
      s.levels = {1.0f, 0.5f, 0.0f, 0.8f};
      s.ties = {true, false, false, false};
    }
    return s;
  };
  const ModulatorSpec cases[] = {
      spec(ModulatorKind::BeatLfo, {{"cycleBeats", 0.37f}, {"shape", 1.0f}}),
      spec(ModulatorKind::Lfo, {{"hz", 3.3f}, {"phase", 0.2f}}),
      spec(ModulatorKind::Pattern, {{"stepBeats", 0.125f}, {"smoothMs", 0.0f}}),
      spec(ModulatorKind::Ramp, {{"cycleBeats", 0.5f}, {"durationBeats", 0.25f}}, TriggerKind::Cycle),
      spec(ModulatorKind::Ramp, {{"durationMs", 30.0f}}, TriggerKind::Engage),
      spec(ModulatorKind::Drift, {{"hz", 2.5f}, {"smooth", 0.6f}}),
      spec(ModulatorKind::Drift, {{"cycleBeats", 0.75f}, {"smooth", 0.0f}}),
  };
  for (const ModulatorSpec& s : cases) {
    SCOPED_TRACE(int(s.kind));
    Rig whole(s), ends(s);
    ends.set.setWindowRead(0, false);
    double beat = 0.0;
    for (std::int64_t p = 0; p < 64 * 32 * 20; p += 32) {
      if (p % (64 * 32) == 0) {
        // A chunk: the host jumps now and then (a resync and its cross-fade) and re-engages.
        beat += p % (5 * 64 * 32) == 0 ? 1.37 : 0.0;
        for (Rig* rig : {&whole, &ends}) {
          rig->set.syncTransport(p, playing(beat));
          rig->set.setEngaged(p % (3 * 64 * 32) != 0, p);
        }
      }
      whole.set.render(p, whole.controls);
      ends.set.render(p, ends.controls);
      ASSERT_EQ(whole.set.outputs(0)[0], ends.set.outputs(0)[0]) << "window at " << p;
      ASSERT_EQ(whole.set.depths(0)[0], ends.set.depths(0)[0]) << "window at " << p;
      beat += 32.0 * 120.0 / 60.0 / kRate;
    }
  }
}

}  // namespace
}  // namespace tso
