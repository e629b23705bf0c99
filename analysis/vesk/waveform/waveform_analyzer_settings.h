#pragma once
// The waveform analyzer's named settings: one of them ("Beat Detect Param. 1") drives the beat
// analysis; the rest are display settings of a waveform renderer, only stored here.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Vesk::flow {

struct WaveformAnalyzerSettings {
  enum class Kind : std::uint32_t { Real = 0, Integer = 1, Boolean = 2 };
  using Member = std::variant<double WaveformAnalyzerSettings::*, int WaveformAnalyzerSettings::*,
                              bool WaveformAnalyzerSettings::*>;
  struct ParameterDescriptor {
    Kind kind = Kind::Real;
    std::string name;
    double minimum = 0.0;
    double maximum = 0.0;
    Member member;
    bool flag = false;
  };

  explicit WaveformAnalyzerSettings(int preset = 1);

  double beatDetectParam1 = 0.0;
  double beatsOpacity = 0.0;
  double beatsBevelSize = 0.0;
  double beatsLightAngle = 0.0;
  double beatsShapeScaleX = 0.0;
  double beatsShapeScaleY = 0.0;
  double beatsMagnitudeThreshold = 0.0;
  double melodyOpacity = 0.0;
  double melodyGradientScale = 0.0;
  double melodyInnerGlowSize = 0.0;
  double melodyXRayGradientStartOffset = 0.0;
  double melodyXRayGradientStartFactor = 0.0;
  double melodyXRayGradientScaleOffset = 0.0;
  double melodyXRayGradientScaleFactor = 0.0;
  double melodyXRayGradientCurveKnee = 0.0;
  double melodyXRayInnerGlowScale = 0.0;
  int melodyXRayMaxRadius = 0;
  int melodyXRayFilterRadius = 0;
  int melodyXRayInnerGlowRadius = 0;
  bool melodyXRayInnerGlowCurve = false;
  int preset = 1;
  std::vector<ParameterDescriptor> parameters;

  // The entry of that name, or none.
  const ParameterDescriptor* find(const std::string& name) const;
  // The entry's current value as a double (booleans as 0 or 1).
  double value(const ParameterDescriptor& entry) const;
};

}  // namespace Vesk::flow
