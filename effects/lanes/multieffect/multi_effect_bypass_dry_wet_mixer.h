#pragma once
// The unprocessed signal of the block an external multi-effect instance is processing, and the
// cross-fade between it and the instance's output at the end of a block that switches the instance.
#include <juce_audio_basics/juce_audio_basics.h>

class MultiEffectBypassDryWetMixer {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kMaxBlock = 2048;

  // Fades the last numSamples of wet from startGain to endGain and of dry from 1 - startGain to
  // 1 - endGain, the samples before them at the start gains, then adds dry channels 0 and 1 to wet.
  void mixAtEndOfBuffer(juce::AudioBuffer<float>& wet, float startGain, float endGain, int numSamples);

  juce::AudioBuffer<float> dry{kChannels, kMaxBlock};
};
