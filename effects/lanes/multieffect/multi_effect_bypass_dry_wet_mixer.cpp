/*
 * Cross-fades a processed block with the stored dry block and leaves the sum in wet. The gains
 * given are wet's share and dry gets the complement, so the two add up to 1. The dry buffer is
 * scaled in place, so it needs fresh content before the next mix.
 */
#include "effects/lanes/multieffect/multi_effect_bypass_dry_wet_mixer.h"

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

void MultiEffectBypassDryWetMixer::mixAtEndOfBuffer(juce::AudioBuffer<float>& wet, float startGain, float endGain,
                                                   int numSamples) {
  const int length = wet.getNumSamples();
  if (numSamples > length) {
    tessaro::writeRealtimeLine(LogLevel::Error, "MultiEffectBypassDryWetMixer::mixAtEndOfBuffer",
                               "numSamples is to high");
    return;
  }
  if (dry.getNumSamples() != length) {
    tessaro::writeRealtimeLine(LogLevel::Error, "MultiEffectBypassDryWetMixer::mixAtEndOfBuffer",
                               "wet and dry buffersize does not match");
    return;
  }
  const int start = length - numSamples;
  const auto fade = [start, length, numSamples](juce::AudioBuffer<float>& buffer, float from, float to) {
    // With 2048 samples and a fade of 441, samples 0 to 1606 are held at the start gain and the
    // ramp covers the rest.
    if (!buffer.hasBeenCleared() && start > 0) buffer.applyGain(0, start, from);
    if (numSamples > 0)
      for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.applyGainRamp(channel, start, length - start, from, to);
  };
  fade(wet, startGain, endGain);
  fade(dry, 1.0f - startGain, 1.0f - endGain);
  const int channels = std::min({2, wet.getNumChannels(), dry.getNumChannels()});
  // Read once before the loop, since copying into the first channel can end wet's cleared state.
  const bool wetClear = wet.hasBeenCleared();
  for (int channel = 0; channel < channels; ++channel) {
    if (wetClear)
      wet.copyFrom(channel, 0, dry, channel, 0, length);
    else
      wet.addFrom(channel, 0, dry, channel, 0, length);
  }
}
