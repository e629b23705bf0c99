/*
 * Fills in one set of default values and, beside them, a table tying display names to ranges and
 * to the members that hold the values. The table stores pointers to members, not addresses, so a
 * copied settings object carries descriptors that read the copy. A lookup takes two steps: find
 * turns a name into a descriptor, and value reads that descriptor's member from the object it is
 * called on. The ranges are recorded but not applied here.
 */
#include "analysis/vesk/waveform/waveform_analyzer_settings.h"

namespace Vesk::flow {

using S = WaveformAnalyzerSettings;

// presetNumber is stored and selects nothing: the values below are the same for any number.
// Members not assigned here keep the header's 0 or false.
WaveformAnalyzerSettings::WaveformAnalyzerSettings(int presetNumber) : preset(presetNumber) {
  // Preset 1's values. The integer entries hold 0 below their minimum of 1, as the preset gives them.
  beatDetectParam1 = 0.89;
  beatsOpacity = 0.74;
  beatsBevelSize = 0.0;
  beatsLightAngle = 180.0;
  beatsShapeScaleX = 1.06;
  beatsShapeScaleY = 0.8;
  beatsMagnitudeThreshold = 0.8;
  melodyOpacity = 1.0;
  melodyGradientScale = 1.0;
  melodyInnerGlowSize = 8.0;

  const auto real = [this](const char* name, double minimum, double maximum, double S::* member, bool flag = false) {
    parameters.push_back({Kind::Real, name, minimum, maximum, member, flag});
  };
  const auto integer = [this](const char* name, double minimum, double maximum, int S::* member) {
    parameters.push_back({Kind::Integer, name, minimum, maximum, member, false});
  };
  real("Beat Detect Param. 1", 0, 2, &S::beatDetectParam1, true);
  real("Beats Opacity", 0, 1, &S::beatsOpacity);
  real("Beats Bevel Size", 0, 20, &S::beatsBevelSize);
  real("Beats Light Angle", 0, 360, &S::beatsLightAngle);
  real("Beats Shape Scale X", 0.1, 3, &S::beatsShapeScaleX);
  real("Beats Shape Scale Y", 0.1, 2, &S::beatsShapeScaleY);
  real("Beats Magnitude Threshold", 0, 1, &S::beatsMagnitudeThreshold);
  real("Melody Opacity", 0, 1, &S::melodyOpacity);
  real("Melody Gradient Scale", 0.1, 1.5, &S::melodyGradientScale);
  real("Melody Inner Glow Size", 0, 30, &S::melodyInnerGlowSize);
  integer("Melody XRay Max Radius", 1, 64, &S::melodyXRayMaxRadius);
  integer("Melody XRay Filter Radius", 1, 128, &S::melodyXRayFilterRadius);
  real("Melody XRay Gradient Start Offset", 0, 1, &S::melodyXRayGradientStartOffset);
  real("Melody XRay Gradient Start Factor", 0, 1.5, &S::melodyXRayGradientStartFactor);
  real("Melody XRay Gradient Scale Offset", 0, 1, &S::melodyXRayGradientScaleOffset);
  real("Melody XRay Gradient Scale Factor", 0, 2, &S::melodyXRayGradientScaleFactor);
  real("Melody XRay Gradient Curve Knee", 0, 1, &S::melodyXRayGradientCurveKnee);
  integer("Melody XRay Inner Glow Radius", 0, 32, &S::melodyXRayInnerGlowRadius);
  real("Melody XRay Inner Glow Scale", 0, 3, &S::melodyXRayInnerGlowScale);
  parameters.push_back({Kind::Boolean, "Melody XRay Inner Glow Curve", 0, 1, &S::melodyXRayInnerGlowCurve, false});
}

// Names must match exactly, case included, and the first match wins. The pointer leads into
// parameters, so it stops being valid once that vector reallocates or the object is destroyed.
const WaveformAnalyzerSettings::ParameterDescriptor* WaveformAnalyzerSettings::find(const std::string& name) const {
  for (const auto& entry : parameters) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

double WaveformAnalyzerSettings::value(const ParameterDescriptor& entry) const {
  // The visitor is instantiated per member type, so "Beats Opacity" gives 0.74 and a false boolean
  // 0.0.
  return std::visit([this](auto member) { return static_cast<double>(this->*member); }, entry.member);
}

}  // namespace Vesk::flow
