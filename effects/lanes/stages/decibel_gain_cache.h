#pragma once
// The gain of a level in dB (10^(dB/20) above -100 dB, else 0), recomputed only when the level
// changes, so that a steady level costs no power function per sample.
#include <limits>

#include <juce_audio_basics/juce_audio_basics.h>

class DecibelGainCache {
 public:
  float gain(float decibels) noexcept {
    if (decibels != lastDecibels) {
      lastDecibels = decibels;
      lastGain = juce::Decibels::decibelsToGain(decibels);
    }
    return lastGain;
  }

 private:
  float lastDecibels = std::numeric_limits<float>::quiet_NaN();
  float lastGain = 0.0f;
};
