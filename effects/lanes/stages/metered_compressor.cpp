/*
 * Each sample moves its channel's peak envelope, whose level sets the gain that is both applied
 * and kept for the meter.
 */
#include "effects/lanes/stages/metered_compressor.h"

#include <cmath>

MeteredCompressor::MeteredCompressor() {
  envelope.setLevelCalculationType(juce::dsp::BallisticsFilterLevelCalculationType::peak);
  prepare();
}

void MeteredCompressor::setThreshold(float decibels) { threshold = juce::Decibels::decibelsToGain(decibels, -200.0f); }

void MeteredCompressor::setAttack(float milliseconds) { envelope.setAttackTime(milliseconds); }

void MeteredCompressor::setRelease(float milliseconds) { envelope.setReleaseTime(milliseconds); }

void MeteredCompressor::prepare() {
  envelope.prepare({44100.0, 2048, 2});
  reset();
}

void MeteredCompressor::reset() {
  envelope.reset();
  // The meters go back to 1, the gain of a sample that is not compressed.
  meters = {1.0f, 1.0f};
}

// An envelope of 1 over a threshold of 0.25 at ratio 2 gives 4^(0.5 - 1) = 0.5.
float MeteredCompressor::processSample(int channel, float x) {
  const float level = envelope.processSample(channel, x);
  // At or below the threshold (so that silence under a threshold of 0 gives no 0/0).
  const float gain = level <= threshold || ratio == 1.0f ? 1.0f : std::pow(level / threshold, 1.0f / ratio - 1.0f);
  meters[std::size_t(channel)] = gain;
  return gain * x;
}
