/*
 * Turns the twelve parameters into a DynamicsSettings record; the base class passes it to the
 * processor with the audio, so no samples are touched here. Fields left unset keep their defaults:
 * the lower branch stays off, the release is single-stage and the louder channel drives both.
 */
#include "effects/modules/dynamics/compressor.h"

#include <algorithm>
#include <array>

#include "effects/modules/dsp/rounding.h"

namespace tso {

namespace {

// The position of a name is the detector code the processor expects, so makeSettings passes it on
// unchanged. Contour's list is ordered differently.
constexpr std::array<std::string_view, 3> kDetectorChoices = {"peak", "rms", "instant"};

// Rows stand in the order of Param, whose enumerators index them; reorder both together.
constexpr std::array<ParamSpec, 12> kParams = {{
    {"thr_db", "Threshold", "dBFS", ParamKind::Decibels, -60.0f, 0.0f, -18.0f, 1, {}},
    {"ratio", "Ratio", ":1", ParamKind::Linear, 1.0f, 100.0f, 3.0f, 1, {}},
    {"knee_db", "Knee", "dB", ParamKind::Decibels, 0.0f, 18.0f, 3.0f, 0, {}},
    {"att_ms", "Attack", "ms", ParamKind::Time, 0.05f, 1000.0f, 10.0f, 1, {}},
    {"rel_ms", "Release", "ms", ParamKind::Time, 1.0f, 2000.0f, 120.0f, 1, {}},
    {"detector", "Detector", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kDetectorChoices},
    {"rms_ms", "RMS window", "ms", ParamKind::Time, 1.0f, 50.0f, 10.0f, 0, {}},
    {"makeup_db", "Makeup", "dB", ParamKind::Decibels, -12.0f, 24.0f, 0.0f, 1, {}},
    {"auto_mk", "Auto makeup", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"auto_ref_db", "Auto-makeup reference", "dBFS", ParamKind::Decibels, -30.0f, 0.0f, -12.0f, 0, {}},
    {"key_hp_hz", "Key high-pass", "Hz", ParamKind::Frequency, 10.0f, 16000.0f, 10.0f, 0, {}},
    {"blend", "Blend", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
}};

}  // namespace

Compressor::Compressor() { loadDefaults(); }

std::span<const ParamSpec> Compressor::params() const { return kParams; }

DynamicsSettings Compressor::makeSettings() const {
  DynamicsSettings s;
  s.thresholdDb = paramValue(kThreshold);
  const float ratio = paramValue(kRatio);
  // Slope is output dB per input dB above the threshold: 4:1 gives 0.25, while the top setting,
  // 100:1, becomes 0, a true limiter.
  s.slope = ratio >= 100.0f ? 0.0f : 1.0f / std::max(1.0f, ratio);
  s.kneeDb = paramValue(kKnee);
  s.attackMs = paramValue(kAttack);
  s.releaseMs = paramValue(kRelease);
  const int detector = roundHalfAway(paramValue(kDetector));
  s.detector = detector == 1 || detector == 2 ? detector : 0;
  s.rmsWindowMs = paramValue(kRmsWindow);
  s.makeupDb = paramValue(kMakeup);
  s.autoMakeup = paramValue(kAutoMakeup) * 0.01f;
  s.autoMakeupRefDb = paramValue(kAutoMakeupRef);
  const float key = paramValue(kKeyHighPass);
  // The lowest setting, 10 Hz, stands for no key filter and is sent as 0.
  s.keyHighPassHz = key > 10.0f ? key : 0.0f;
  s.blend = paramValue(kBlend) * 0.01f;
  return s;
}

}  // namespace tso
