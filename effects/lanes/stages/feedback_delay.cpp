#include "effects/lanes/stages/feedback_delay.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSampleRate = 44100.0;
}

FeedbackDelay::FeedbackDelay(float maximumSeconds) {
  const int maximum = std::max(1, int(std::ceil(double(maximumSeconds) * kSampleRate)));
  delayLine.setMaximumDelayInSamples(maximum);
  delayLine.prepare({kSampleRate, 2048, 2});
  maximumDelaySamples = float(delayLine.getMaximumDelayInSamples());
  for (SmoothedParameter* gain : {&sendGain, &dryGain, &wetGain}) gain->setRampLength(rampSeconds);
  delaySamples.setRampLength(delayRampSeconds);
}

void FeedbackDelay::setCurrentValues(float send, float delaySeconds, float dry, float wet) {
  sendGain.setCurrentAndTargetValue(send);
  delaySamples.setCurrentAndTargetValue(delaySeconds * float(kSampleRate));
  dryGain.setCurrentAndTargetValue(dry);
  wetGain.setCurrentAndTargetValue(wet);
}

void FeedbackDelay::reset(float send, float delaySeconds, float dry, float wet) {
  setCurrentValues(send, delaySeconds, dry, wet);
  lastWet = 0.0f;
  delayLine.reset();
}

void FeedbackDelay::process(juce::AudioBuffer<float>& block, float send, float delaySeconds, float feedback, float dry,
                            float wet) {
  sendGain.setTargetValue(send);
  delaySamples.setTargetValue(delaySeconds * float(kSampleRate));
  dryGain.setTargetValue(dry);
  wetGain.setTargetValue(wet);

  if (skipWhenSilent && wetGain.getCurrentValue() <= kSilentWet) {
    if (wetGain.getTargetValue() <= kSilentWet) return;
    // A silent delay keeps no history: it starts sounding from an empty line at the set time, not
    // with what it held when it fell silent.
    delayLine.reset();
    delaySamples.setCurrentAndTargetValue(delaySamples.getTargetValue());
  }

  const int channels = std::min(block.getNumChannels(), 2);
  float* samples[2] = {block.getWritePointer(0), channels > 1 ? block.getWritePointer(1) : nullptr};
  for (int i = 0; i < block.getNumSamples(); ++i) {
    // Reading happens before writing, so the shortest delay is one sample: a shorter one would read
    // the oldest sample of the line.
    const float delay = std::clamp(delaySamples.getNextValue(), 1.0f, maximumDelaySamples);
    // The line's delay depends on this value alone: a steady time costs no floor per sample.
    if (delay != appliedDelay) {
      delayLine.setDelay(delay);
      appliedDelay = delay;
    }
    const float g = sendGain.getNextValue();
    const float d = dryGain.getNextValue();
    const float w = wetGain.getNextValue();
    for (int channel = 0; channel < channels; ++channel) {
      const float x = samples[channel][i];
      const float y = delayLine.popSample(channel) * feedback;
      delayLine.pushSample(channel, x * g + y);
      samples[channel][i] = y * w + x * d;
    }
  }
  lastWet = wetGain.getCurrentValue();
}
