#pragma once
// A linearly ramped view of one parameter for the processing code of one stage, always counted at
// the engine's 44100 samples per second. Used on that stage's audio thread only.
#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/lanes/parameters/parameter.h"

class SmoothedParameter {
 public:
  static constexpr double kSampleRate = 44100.0;
  static constexpr float kDefaultRampSeconds = 0.01f;  // 440 steps: 0.01f * 44100 lies just below 441

  // No parameter: reads as 0; for members assigned later.
  SmoothedParameter();
  // A null parameter is accepted and logged; it then reads as 0.
  explicit SmoothedParameter(const Parameter* parameter);

  // floor(seconds * 44100) steps; current and target become the parameter's value.
  void setRampLength(float seconds);
  void resetToParameterValue();
  void setCurrentAndTargetValue(float newValue);
  void updateTarget();
  // A target nearly equal to the present one changes nothing; without ramp steps the value jumps.
  void setTargetValue(float newTarget);
  float getNextValue() noexcept { return smoother.getNextValue(); }
  float skip(int numSamples) noexcept { return smoother.skip(numSamples); }
  float getCurrentValue() const noexcept { return smoother.getCurrentValue(); }
  float getTargetValue() const noexcept { return smoother.getTargetValue(); }
  bool isSmoothing() const noexcept { return smoother.isSmoothing(); }
  float getParameterValue() const noexcept;

 private:
  const Parameter* parameter = nullptr;
  juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;
};
