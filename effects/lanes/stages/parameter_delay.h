#pragma once
// A FeedbackDelay driven by two parameters: delay time in seconds and wet mix. Its repeats fall by
// 8 dB per second of delay time. Without either parameter it does nothing.
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/lanes/parameters/parameter.h"
#include "effects/lanes/stages/feedback_delay.h"

class ParameterDelay {
 public:
  ParameterDelay(const Parameter* time, const Parameter* mix);

  // The wet mix is the mix parameter's value times wetScale (0 fades the delay out).
  void process(juce::AudioBuffer<float>& block, float wetScale = 1.0f);
  void reset();
  // (10^-0.1)^(4 t).
  static float feedbackForTime(float seconds);

  FeedbackDelay* getProcessor() const noexcept { return processor.get(); }

  float sendGain = 1.0f;
  float dryGain = 1.0f;
  float feedbackScale = 1.0f;

 private:
  const Parameter* timeParameter;
  const Parameter* mixParameter;
  std::unique_ptr<FeedbackDelay> processor;
};
