/*
 * Works in pairs of calls: setDry before the block is processed in place, then mix on the same
 * block. The amount persists between blocks, so a fade continues where the last one stopped.
 */
#include "effects/lanes/stages/dry_wet_mixer.h"

#include "effects/lanes/parameters/nearly_equal.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

DryWetMixer::DryWetMixer() : dry(2, 2048) {
  dry.clear();
  amount.reset(kRampSamples);
  amount.setCurrentAndTargetValue(0.0f);
}

// The flag keeps the existing storage when the block fits; a larger block allocates.
void DryWetMixer::setDry(const juce::AudioBuffer<float>& block) { dry.makeCopyOf(block, true); }

void DryWetMixer::mix(juce::AudioBuffer<float>& block, float targetAmount) {
  const int frames = block.getNumSamples();
  if (dry.getNumChannels() != block.getNumChannels() || dry.getNumSamples() != frames) {
    tessaro::writeRealtimeLine(mismatchLimit, LogLevel::Error, "DryWetMixer::mix",
                               "DryWet number of input and output channels/frames does not match.");
    return;
  }
  if (!tessaro::nearlyEqual(targetAmount, amount.getTargetValue())) amount.setTargetValue(targetAmount);
  const float start = amount.getCurrentValue();
  const float end = amount.skip(frames);
  // From 0 toward 1, a 220-frame block ramps the wet gain to 220/441, about 0.5, while the dry
  // gain falls from 1 to 0.5. In a block longer than 441 frames the ramp spans the whole block.
  block.applyGainRamp(0, frames, start, end);
  for (int channel = 0; channel < block.getNumChannels(); ++channel)
    block.addFromWithRamp(channel, 0, dry.getReadPointer(channel), frames, 1.0f - start, 1.0f - end);
}

void DryWetMixer::reset(float amountNow) { amount.setCurrentAndTargetValue(amountNow); }
