#pragma once
// Every lane's built-in effect block: a reverb or a feedback delay, chosen by the effect type, with
// one dry/wet control, switched on and off by its enable parameter. Stereo blocks of at most 2048
// frames at 44100 Hz; gain changes ramp.
#include <juce_dsp/juce_dsp.h>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/stages/parameter_delay.h"

class EffectBlock {
 public:
  class ReverbStage {
   public:
    explicit ReverbStage(const ParameterLayout& layout);
    // Computes the reverb settings; an inactive reverb passes the signal unchanged.
    void updateParameters(bool active);
    void process(juce::AudioBuffer<float>& block, bool active);
    void reset();
    const juce::Reverb::Parameters& getParameters() const noexcept { return parameters; }

   private:
    const ParameterLayout* layout;
    const Parameter* roomSizeParameter;
    const Parameter* dryWetParameter;
    juce::dsp::Reverb reverb;
    juce::Reverb::Parameters parameters;
  };

  static ParameterLayout createParameterLayout();

  explicit EffectBlock(const ParameterLayout& layout);
  void process(juce::AudioBuffer<float>& block, const AudioPlayhead& playhead);
  void reset();

  const ReverbStage& getReverbStage() const noexcept { return reverbStage; }

 private:
  const ParameterLayout* layout;
  const Parameter* enabledParameter;
  const Parameter* effectTypeParameter;
  ReverbStage reverbStage;
  ParameterDelay delayStage;
  tessaro::RealtimeLogLimit invalidParametersLimit;
  tessaro::RealtimeLogLimit invalidShapeLimit;
};
