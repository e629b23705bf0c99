#pragma once
// A compressor with a per-channel gain meter: a peak envelope of the input with attack and release
// times, and a gain of (envelope / threshold)^(1/ratio - 1) above the threshold. 44100 Hz, stereo.
#include <array>

#include <juce_dsp/juce_dsp.h>

class MeteredCompressor {
 public:
  MeteredCompressor();

  // The linear threshold is the gain of that level, 0 at or below -200 dB.
  void setThreshold(float decibels);
  void setRatio(float newRatio) noexcept { ratio = newRatio; }
  void setAttack(float milliseconds);
  void setRelease(float milliseconds);
  void prepare();
  // Clears the envelope and the meters.
  void reset();
  float processSample(int channel, float x);
  // The gain applied to the channel's last sample.
  float getGain(int channel) const noexcept { return meters[std::size_t(channel)]; }

 private:
  juce::dsp::BallisticsFilter<float> envelope;
  float threshold = 1.0f;
  float ratio = 1.0f;
  std::array<float, 2> meters{1.0f, 1.0f};
};
