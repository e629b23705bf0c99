#pragma once
// A lane's transition stage, run in its pre-processing: an echo-out. While its dry/wet is 0 the lane
// passes and keeps filling the delay line; above 0 the input and the dry signal are muted and only
// the echoes of the recording sound, scaled by the dry/wet, decaying by 8 dB a second.
#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/stages/parameter_delay.h"

class TransitionEffects {
 public:
  static ParameterLayout createParameterLayout();

  explicit TransitionEffects(const ParameterLayout& layout);
  void process(juce::AudioBuffer<float>& block, const AudioPlayhead& playhead);
  void reset();

 private:
  const ParameterLayout* layout;
  const Parameter* dryWet;
  ParameterDelay delay;
  tessaro::RealtimeLogLimit invalidShapeLimit;
};
