/*
 * Maps the two-sided shaper's controls onto one DynamicsSettings record, which the base class
 * feeds to the processor. Amount and Time are macros with no field of their own: Amount pulls both
 * ratios towards 1 before they are stored, and Time multiplies attack and release. Audio is not
 * handled here.
 */
#include "effects/modules/dynamics/contour.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/rounding.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 3> kLowerModeChoices = {"off", "lift", "expand"};
constexpr std::array<std::string_view, 2> kReleaseShapeChoices = {"fast", "smooth"};
// The order is the reverse of the processor's codes (0 peak, 1 RMS), so makeSettings has to swap
// them.
constexpr std::array<std::string_view, 2> kDetectorChoices = {"rms", "peak"};

// Rows match Contour::Param one for one; a row moved without its enumerator would make
// makeSettings read the wrong control.
constexpr std::array<ParamSpec, 18> kParams = {{
    {"drive_db", "Drive", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"upper_db", "Squash level", "dBFS", ParamKind::Decibels, -60.0f, 0.0f, -18.0f, 0, {}},
    {"upper_ratio", "Squash ratio", ":1", ParamKind::Linear, 1.0f, 100.0f, 3.0f, 1, {}},
    {"lower_db", "Lift / expand level", "dBFS", ParamKind::Decibels, -80.0f, 0.0f, -40.0f, 0, {}},
    {"lower_mode", "Lower mode", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kLowerModeChoices},
    {"lower_ratio", "Lower ratio", ":1", ParamKind::Linear, 1.0f, 30.0f, 2.0f, 1, {}},
    {"lift_max_db", "Max lift", "dB", ParamKind::Decibels, 0.0f, 36.0f, 18.0f, 0, {}},
    {"lift_floor_db", "Lift floor", "dBFS", ParamKind::Decibels, -90.0f, -30.0f, -65.0f, 0, {}},
    {"expand_range_db", "Max expansion", "dB", ParamKind::Decibels, 0.0f, 90.0f, 60.0f, 0, {}},
    {"knee_db", "Knee", "dB", ParamKind::Decibels, 0.0f, 24.0f, 6.0f, 0, {}},
    {"attack_ms", "Attack", "ms", ParamKind::Time, 0.1f, 1000.0f, 10.0f, 0, {}},
    {"release_ms", "Release", "ms", ParamKind::Time, 5.0f, 3000.0f, 150.0f, 1, {}},
    {"release_shape", "Release shape", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kReleaseShapeChoices},
    {"detector", "Detector", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kDetectorChoices},
    {"output_db", "Output", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"blend", "Blend", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"time", "Time", "x", ParamKind::Time, 0.1f, 10.0f, 1.0f, 1, {}},
}};

}  // namespace

Contour::Contour() { loadDefaults(); }

std::span<const ParamSpec> Contour::params() const { return kParams; }

DynamicsSettings Contour::makeSettings() const {
  const float amount = paramValue(kAmount) * 0.01f;
  float lower = std::max(1.0f, paramValue(kLowerRatio));
  switch (choiceIndex(paramValue(kLowerMode), 0, 2)) {
    case 0: lower = 1.0f; break;
    // Lift is expressed as a ratio below 1, so a control value of 2 becomes 0.5; expansion keeps
    // the value as it is.
    case 1: lower = 1.0f / lower; break;
    default: break;
  }
  // Scales the ratio in the log domain, so lift and expansion shrink evenly towards 1: a lift of
  // 0.5 at 50% becomes 2^-0.5, about 0.71.
  if (amount != 1.0f && lower != 1.0f) lower = amount <= 0.0f ? 1.0f : std::exp2(amount * std::log2(lower));
  const float upperRatio = paramValue(kUpperRatio);
  float slope = upperRatio >= 100.0f ? 0.0f : 1.0f / std::max(1.0f, upperRatio);
  // Scales the distance from slope 1, the neutral line: 4:1 has slope 0.25, and at 50% it becomes
  // 1 - 0.75 * 0.5 = 0.625. At 0% the upper branch does nothing.
  if (amount != 1.0f) slope = 1.0f - (1.0f - slope) * amount;

  DynamicsSettings s;
  s.thresholdDb = paramValue(kUpperLevel);
  s.slope = slope;
  s.lowerRatio = lower;
  // The lower level may not rise above the upper one, or the two branches would overlap.
  s.lowerLevelDb = std::min(paramValue(kUpperLevel), paramValue(kLowerLevel));
  s.kneeDb = paramValue(kKnee);
  s.liftMaxDb = paramValue(kLiftMax);
  s.liftFloorDb = paramValue(kLiftFloor);
  s.expandRangeDb = paramValue(kExpandRange);
  s.driveDb = paramValue(kDrive);
  s.makeupDb = paramValue(kOutput);
  s.attackMs = paramValue(kAttack) * paramValue(kTime);
  s.releaseMs = paramValue(kRelease) * paramValue(kTime);
  s.smoothRelease = roundHalfAway(paramValue(kReleaseShape)) == 0 ? 0 : 1;
  // Swaps the choice index into the processor's code: "peak" (1) gives 0 and "rms" (0) gives 1.
  s.detector = roundHalfAway(paramValue(kDetector)) == 1 ? 0 : 1;
  s.rmsWindowMs = 10.0f;
  s.blend = paramValue(kBlend) * 0.01f;
  return s;
}

}  // namespace tso
