#pragma once
// A tempo-free stereo feedback delay at 44100 Hz with ramped send, dry and wet gains (44 samples)
// and a one-second glide of its delay time. Sized at construction; processing allocates nothing.
#include <limits>

#include <juce_dsp/juce_dsp.h>

#include "effects/lanes/parameters/smoothed_parameter.h"

class FeedbackDelay {
 public:
  static constexpr float kSilentWet = 0.001f;

  explicit FeedbackDelay(float maximumSeconds);

  // Every ramp jumps to the given values; the delay line is cleared.
  void reset(float send, float delaySeconds, float dry, float wet);
  // The same jump, keeping the delay line.
  void setCurrentValues(float send, float delaySeconds, float dry, float wet);
  // Processes a stereo block in place. With skipWhenSilent, a block whose wet target and current
  // wet are both silent is left as it is (the delay neither records nor sounds), and a delay whose
  // wet rises from silence starts from an empty line.
  void process(juce::AudioBuffer<float>& block, float send, float delaySeconds, float feedback, float dry, float wet);

  float rampSeconds = 0.001f;
  float delayRampSeconds = 1.0f;
  bool skipWhenSilent = true;
  float lastWet = 0.0f;

 private:
  SmoothedParameter sendGain;
  SmoothedParameter delaySamples;
  SmoothedParameter dryGain;
  SmoothedParameter wetGain;
  juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine;
  float maximumDelaySamples;
  // The delay last given to delayLine, NaN before the first.
  float appliedDelay = std::numeric_limits<float>::quiet_NaN();
};
