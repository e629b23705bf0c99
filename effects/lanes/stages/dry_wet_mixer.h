#pragma once
// Cross-fades a processed block with the copy of its unprocessed input, ramping the amount linearly
// over 10 ms. Holds storage for 2 x 2048 frames; no allocation while mixing blocks of that size.
#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/foundation/logging/realtime_log_limit.h"

class DryWetMixer {
 public:
  static constexpr int kRampSamples = 441;

  DryWetMixer();
  void setDry(const juce::AudioBuffer<float>& block);
  // block = amount * block + (1 - amount) * dry, the amount ramping toward the target.
  void mix(juce::AudioBuffer<float>& block, float targetAmount);
  void reset(float amountNow);
  float getCurrentAmount() const noexcept { return amount.getCurrentValue(); }

 private:
  juce::AudioBuffer<float> dry;
  juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amount;
  tessaro::RealtimeLogLimit mismatchLimit;
};
