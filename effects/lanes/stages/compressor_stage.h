#pragma once
// A compressor stage of a lane: the compressor, a parallel mix with the uncompressed signal, an
// output gain and a 10 ms fade when it is switched on or off. The lane writes the settings before
// each block. Stereo blocks of at most 2048 frames.
#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/stages/dry_wet_mixer.h"
#include "effects/lanes/stages/metered_compressor.h"

class CompressorStage {
 public:
  CompressorStage();
  void process(juce::AudioBuffer<float>& block);
  void reset();
  // The smaller of the two channels' linear gains of the last sample (at most 1).
  float getGainReduction() const noexcept;

  bool enabled = false;
  float attackMs = 20.0f;
  float releaseMs = 40.0f;
  float thresholdDb = -12.0f;
  float ratio = 2.0f;
  float parallel = 0.5f;  // the share of the uncompressed signal
  float outputGainDb = 0.0f;

 private:
  DryWetMixer parallelMixer;
  DryWetMixer enableMixer;
  juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;
  MeteredCompressor compressor;
  tessaro::RealtimeLogLimit invalidShapeLimit;
};
