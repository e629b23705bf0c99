/*
 * Feeds a JUCE linear smoother with values read from a parameter that it points to but does not
 * own, so the parameter must outlive it. updateTarget starts a ramp toward the parameter's present
 * value, while resetToParameterValue and setRampLength jump straight to it.
 */
#include "effects/lanes/parameters/smoothed_parameter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/parameters/nearly_equal.h"

using tessaro::LogLevel;

SmoothedParameter::SmoothedParameter() { smoother.reset(kSampleRate, kDefaultRampSeconds); }

SmoothedParameter::SmoothedParameter(const Parameter* parameter_) : parameter(parameter_) {
  if (parameter == nullptr) TSO_LOG(LogLevel::Error, "Error: invalid parameter supplied to SmoothedParameter");
  smoother.reset(kSampleRate, kDefaultRampSeconds);
  resetToParameterValue();
}

void SmoothedParameter::setRampLength(float seconds) {
  // A negative or non-finite length ramps nothing; a length past the int range is cut there.
  const double steps = std::floor(double(seconds) * kSampleRate);
  // Half a second gives 22050 steps. A NaN fails the comparison and so ends as 0 steps.
  smoother.reset(steps > 0.0 ? int(std::min(steps, double(std::numeric_limits<int>::max()))) : 0);
  resetToParameterValue();
}

void SmoothedParameter::resetToParameterValue() { smoother.setCurrentAndTargetValue(getParameterValue()); }

void SmoothedParameter::setCurrentAndTargetValue(float newValue) { smoother.setCurrentAndTargetValue(newValue); }

void SmoothedParameter::updateTarget() { setTargetValue(getParameterValue()); }

void SmoothedParameter::setTargetValue(float newTarget) {
  // A new target restarts the ramp at its full length from the current value, so repeating the
  // same target each block must not get past this line.
  if (tessaro::nearlyEqual(newTarget, smoother.getTargetValue())) return;
  smoother.setTargetValue(newTarget);
}

float SmoothedParameter::getParameterValue() const noexcept {
  return parameter == nullptr ? 0.0f : parameter->getValue();
}
