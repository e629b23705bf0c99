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
  // The same for a next mix with this target, which adds none of the dry signal when it stays at an
  // amount of 1: then only the dry signal's shape is kept, not its samples.
  void setDry(const juce::AudioBuffer<float>& block, float targetAmount);
  // block = amount * block + (1 - amount) * dry, the amount ramping toward the target.
  void mix(juce::AudioBuffer<float>& block, float targetAmount);
  void reset(float amountNow);
  float getCurrentAmount() const noexcept { return amount.getCurrentValue(); }

 private:
  juce::AudioBuffer<float> dry;
  juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amount;
  tessaro::RealtimeLogLimit mismatchLimit;
};
