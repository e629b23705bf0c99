#pragma once
// The state of the production limiter: per channel a 1024-entry ring of the shaped input and of the
// gain reduction in dB, and the envelopes that follow the level; and what its settings let it work
// out once instead of per sample: the look-ahead's spreading weights and the quiet level.
#include <array>
#include <cstdint>

#include <juce_dsp/juce_dsp.h>

#include "effects/lanes/stages/decibel_gain_cache.h"
#include "effects/lanes/stages/quiet_level_cache.h"

struct LimiterCore {
  static constexpr int kRingSize = 1024;

  struct ChannelState {
    ChannelState();
    void clear();

    std::int64_t writeIndex = 0;
    std::array<float, kRingSize> inputRing{};
    std::array<float, kRingSize> gainRing{};
    DecibelGainCache outputGainCache;
    juce::dsp::BallisticsFilter<float> envelope;
    float lastEnvelope = 0.0f;
  };

  LimiterCore();
  void clear();
  // Sets lookaheadSamples and, when it changed, spreadWeights.
  void setLookahead(std::uint16_t frames) noexcept;

  juce::dsp::BallisticsFilter<float> linkEnvelope;
  std::array<ChannelState, 2> channels;
  DecibelGainCache ceilingCache;
  float knee = 0.00001f;
  std::uint16_t lookaheadSamples = 0;
  // (1 - j/N)^4 for N = lookaheadSamples, exactly as the spreading computes it.
  std::array<float, kRingSize> spreadWeights{};
  QuietLevelCache quietLevel;
  float softClip = 0.0f;
  float stereoLink = 0.0f;
  bool envelopeInDecibels = false;
};
