/*
 * Compresses a block in place between two nested cross-fades: the inner one blends in the
 * uncompressed signal, the outer one fades the whole stage. Both mixers copy the input before the
 * compressor overwrites it, and the output gain lies between the two mixes, so it does not touch
 * the bypassed signal.
 */
#include "effects/lanes/stages/compressor_stage.h"

#include <algorithm>
#include <cmath>

#include "effects/lanes/parameters/nearly_equal.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

CompressorStage::CompressorStage() {
  outputGain.reset(DryWetMixer::kRampSamples);
  outputGain.setCurrentAndTargetValue(0.0f);
}

void CompressorStage::process(juce::AudioBuffer<float>& block) {
  compressor.setAttack(attackMs);
  compressor.setRelease(releaseMs);
  compressor.setThreshold(thresholdDb);
  compressor.setRatio(ratio);
  // A stage just switched off keeps running until its fade has ended.
  if (!enabled && std::abs(enableMixer.getCurrentAmount()) < 0.001f) return;
  // The mixers hold stereo blocks of up to 2048 frames; anything else would reallocate them.
  if (block.getNumChannels() != 2 || block.getNumSamples() > 2048) {
    tessaro::writeRealtimeLine(invalidShapeLimit, LogLevel::Error, "CompressorStage::process",
                               "Error: CompressorStage - invalid channel or buffer size");
    return;
  }

  parallelMixer.setDry(block);
  enableMixer.setDry(block);
  const int frames = block.getNumSamples();
  for (int channel = 0; channel < 2; ++channel) {
    float* samples = block.getWritePointer(channel);
    for (int i = 0; i < frames; ++i) samples[i] = compressor.processSample(channel, samples[i]);
  }
  if (!tessaro::nearlyEqual(outputGainDb, outputGain.getTargetValue())) outputGain.setTargetValue(outputGainDb);
  // The mixer takes the processed share: parallel 0.25 gives 0.75 compressed and 0.25 dry.
  parallelMixer.mix(block, 1.0f - parallel);
  // The ramp runs in dB; its value at the block's end gives one factor for the whole block.
  block.applyGain(juce::Decibels::decibelsToGain(outputGain.skip(frames)));
  enableMixer.mix(block, enabled ? 1.0f : 0.0f);
}

// The fades and the output gain ramp keep their positions.
void CompressorStage::reset() { compressor.reset(); }

float CompressorStage::getGainReduction() const noexcept { return std::min(compressor.getGain(0), compressor.getGain(1)); }
