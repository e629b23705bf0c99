#pragma once
// The production stage's stereo look-ahead limiter. Its output is its input delayed by exactly 1023
// frames; a new gain reduction is spread back over the look-ahead with a (1 - j/N)^4 weighting, and
// the output never exceeds the ceiling. Settings come from the production layout at every block.
#include <algorithm>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/parameters/smoothed_parameter.h"
#include "effects/lanes/stages/dry_wet_mixer.h"
#include "effects/lanes/stages/limiter_core.h"

class Limiter {
 public:
  static constexpr int kLatency = LimiterCore::kRingSize - 1;

  explicit Limiter(const ParameterLayout& layout);
  // Stereo, at most 2048 frames (the production stage checks).
  void process(juce::AudioBuffer<float>& block);
  void reset();
  bool isActive() const noexcept;
  int getLatency() const noexcept { return isActive() ? kLatency : 0; }
  // dB, 0 or negative: the reduction of the frame output next.
  float getGainReduction() const noexcept;

  // The knee curve: the reduction in dB for an overshoot over the ceiling.
  static float kneeReduction(float overshoot, float width) noexcept {
    const float t = std::clamp((overshoot + width) / (2.0f * width), 0.0f, 1.0f);
    const float k = std::max(0.0f, overshoot + width);
    return k + t * (std::max(0.0f, overshoot) - k);
  }
  // -kneeReduction for a width above 0. At or under the knee's lower end the curve's terms are all
  // zeros and it is exactly -0, which needs no division.
  static float reductionDb(float overshoot, float width) noexcept {
    if (overshoot + width <= 0.0f) return -0.0f;
    return -kneeReduction(overshoot, width);
  }

 private:
  // The tests' limiter that computes the output from the formulas, without shortcuts.
  friend class ReferenceLimiter;

  bool hasRequiredParameters() const noexcept { return enabled != nullptr && gain != nullptr && ceiling != nullptr; }
  void configure();
  // ownDecibels: the dB of the channel's own level when the envelope took it, else null.
  void spreadBack(LimiterCore::ChannelState& channel, int index, float ceilingDb, float quietLevel,
                  const float* ownDecibels);

  const ParameterLayout* layout;
  const Parameter* lookahead;
  const Parameter* attack;
  const Parameter* release;
  const Parameter* knee;
  const Parameter* softClip;
  const Parameter* stereoLink;
  const Parameter* envelopeMode;
  const Parameter* enabled;
  const Parameter* gain;
  const Parameter* ceiling;
  SmoothedParameter gainSmoother;
  SmoothedParameter ceilingSmoother;
  DecibelGainCache inputGainCache;
  DryWetMixer enableMixer;
  LimiterCore core;
  tessaro::RealtimeLogLimit invalidParametersLimit;
};
