/*
 * Keeps the fixed parameter tables of the modulator kinds and turns a kind into its table or its
 * name. A row's position is the parameter's index, and other code uses such indices as plain
 * numbers: ModulatorSet reads depth at 0, the ramp threshold at 5 and smoothing at 8 or 10. Moving
 * or inserting a row therefore means changing those numbers too.
 */
#include "effects/rack/modulation/modulator_params.h"

#include <array>

namespace tso {

namespace {

// The shortest length in beats, 0.015625, for the Beats rows other than drift's cycleBeats, which
// may go down to 0.
constexpr float kSixtyFourth = 1.0f / 64.0f;

// Differs from kLfo in row 3 alone, which holds a cycle length in beats here and a rate in Hz
// there.
constexpr std::array<ParamSpec, 9> kBeatLfo = {{
    {"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"shape", "Shape", "", ParamKind::Choice, 0.0f, 4.0f, 0.0f, 0, {}},
    {"cycleBeats", "Cycle", "beats", ParamKind::Beats, kSixtyFourth, 64.0f, 1.0f, 1, {}},
    {"phase", "Phase", "cycle", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
    {"pw", "Pulse width", "", ParamKind::Linear, 0.05f, 0.95f, 0.5f, 1, {}},
    {"skew", "Skew", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 0, {}},
    {"fold", "Fold", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"smoothMs", "Smoothing", "ms", ParamKind::Linear, 0.0f, 200.0f, 0.0f, 0, {}},
}};

// Keeps smoothMs at row 8 as in kBeatLfo; smoothingRow depends on both tables agreeing on that.
constexpr std::array<ParamSpec, 9> kLfo = {{
    {"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"shape", "Shape", "", ParamKind::Choice, 0.0f, 4.0f, 0.0f, 0, {}},
    {"hz", "Rate", "Hz", ParamKind::Frequency, 0.01f, 20.0f, 1.0f, 1, {}},
    {"phase", "Phase", "cycle", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
    {"pw", "Pulse width", "", ParamKind::Linear, 0.05f, 0.95f, 0.5f, 1, {}},
    {"skew", "Skew", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 0, {}},
    {"fold", "Fold", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"smoothMs", "Smoothing", "ms", ParamKind::Linear, 0.0f, 200.0f, 0.0f, 0, {}},
}};

// Smoothing is row 10 here, not the last row. Its default of 0.3 ms is above zero, so a pattern
// left at its defaults is rendered sample by sample even when its window is not read.
constexpr std::array<ParamSpec, 12> kPattern = {{
    {"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"stepBeats", "Step", "beats", ParamKind::Beats, kSixtyFourth, 4.0f, 0.25f, 1, {}},
    {"swing", "Swing", "", ParamKind::Linear, 0.0f, 0.75f, 0.0f, 0, {}},
    {"riseMs", "Rise", "ms", ParamKind::Time, 0.5f, 200.0f, 1.0f, 0, {}},
    {"fallMs", "Fall", "ms", ParamKind::Time, 0.5f, 2000.0f, 50.0f, 0, {}},
    {"bodyDb", "Body", "dB", ParamKind::Decibels, -60.0f, 0.0f, 0.0f, 0, {}},
    {"tailMs", "Tail", "ms", ParamKind::Time, 0.5f, 1000.0f, 5.0f, 0, {}},
    {"duty", "Duty", "", ParamKind::Linear, 0.05f, 1.0f, 1.0f, 1, {}},
    {"anticipate", "Anticipate", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"smoothMs", "Smoothing", "ms", ParamKind::Linear, 0.0f, 5.0f, 0.3f, 0, {}},
    {"phase", "Phase", "cycle", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
}};

// Row 5, "above", is the level a control has to exceed to start a ControlRise ramp. There is no
// smoothing row, so the output follows the ramp's value directly.
constexpr std::array<ParamSpec, 7> kRamp = {{
    {"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"durationBeats", "Duration", "beats", ParamKind::Beats, kSixtyFourth, 64.0f, 1.0f, 1, {}},
    {"durationMs", "Duration (ms)", "ms", ParamKind::Linear, 0.0f, 60000.0f, 0.0f, 1, {}},
    {"cycleBeats", "Cycle", "beats", ParamKind::Beats, kSixtyFourth, 64.0f, 4.0f, 1, {}},
    {"above", "Trigger above", "", ParamKind::Linear, 0.0f, 1.0f, 0.5f, 0, {}},
    {"hold", "Hold", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, {}},
}};

// The seed is kept in a float cell like the other parameters; 16777215 is 2^24 - 1, and a float
// holds each whole number up to it exactly.
constexpr std::array<ParamSpec, 6> kDrift = {{
    {"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, {}},
    {"hz", "Rate", "Hz", ParamKind::Frequency, 0.01f, 50.0f, 1.0f, 1, {}},
    {"cycleBeats", "Cycle", "beats", ParamKind::Beats, 0.0f, 64.0f, 1.0f, 1, {}},
    {"smooth", "Smooth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 0, {}},
    {"seed", "Seed", "", ParamKind::Choice, 0.0f, 16777215.0f, 1.0f, 0, {}},
}};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run. A value
// outside the enum falls through to the empty span.
std::span<const ParamSpec> modulatorParams(ModulatorKind kind) {
  switch (kind) {
    case ModulatorKind::BeatLfo:
      return kBeatLfo;
    case ModulatorKind::Lfo:
      return kLfo;
    case ModulatorKind::Pattern:
      return kPattern;
    case ModulatorKind::Ramp:
      return kRamp;
    case ModulatorKind::Drift:
      return kDrift;
  }
  return {};
}

// The views point at string literals and need no owner.
std::string_view modulatorKindName(ModulatorKind kind) {
  switch (kind) {
    case ModulatorKind::BeatLfo:
      return "beatLfo";
    case ModulatorKind::Lfo:
      return "lfo";
    case ModulatorKind::Pattern:
      return "pattern";
    case ModulatorKind::Ramp:
      return "ramp";
    case ModulatorKind::Drift:
      return "drift";
  }
  return "";
}

}  // namespace tso
