/*
 * Reads both parameters for each block and passes them, with the caller's three public gains, to
 * the feedback delay.
 */
#include "effects/lanes/stages/parameter_delay.h"

#include <cmath>

#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

ParameterDelay::ParameterDelay(const Parameter* time, const Parameter* mix) : timeParameter(time), mixParameter(mix) {
  if (timeParameter == nullptr || mixParameter == nullptr) {
    TSO_LOG(LogLevel::Error, "Parameters are invalid");
    return;
  }
  // Stays null after the early return above, which is how process and reset know to do nothing.
  processor = std::make_unique<FeedbackDelay>(timeParameter->max);
}

// 0.5 s gives 10^-0.2 = 0.631 and 2 s gives 10^-0.8 = 0.158.
float ParameterDelay::feedbackForTime(float seconds) { return std::pow(std::pow(10.0f, -0.1f), 4.0f * seconds); }

void ParameterDelay::process(juce::AudioBuffer<float>& block, float wetScale) {
  if (processor == nullptr) return;
  const float seconds = timeParameter->getValue();
  processor->process(block, sendGain, seconds, feedbackForTime(seconds) * feedbackScale, dryGain,
                     mixParameter->getValue() * wetScale);
}

void ParameterDelay::reset() {
  if (processor == nullptr) return;
  processor->reset(sendGain, timeParameter->getValue(), dryGain, mixParameter->getValue());
}
