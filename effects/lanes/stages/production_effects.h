#pragma once
// A lane's production stage, run in its post-processing: the look-ahead limiter over the lane's
// production parameters.
#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/stages/limiter.h"

class ProductionEffects {
 public:
  static ParameterLayout createParameterLayout();

  explicit ProductionEffects(const ParameterLayout& layout);
  // Stereo blocks of at most 2048 frames; others pass unchanged.
  void process(juce::AudioBuffer<float>& block, const AudioPlayhead& playhead);
  void reset() { limiter.reset(); }
  int getLatency() const noexcept { return limiter.getLatency(); }
  float getGainReduction() const noexcept { return limiter.getGainReduction(); }

 private:
  const ParameterLayout* layout;
  Limiter limiter;
  tessaro::RealtimeLogLimit invalidShapeLimit;
};
