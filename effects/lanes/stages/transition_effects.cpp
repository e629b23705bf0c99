/*
 * Switches a delay between recording and echoing: each block reads the dry/wet and sets the
 * delay's send, dry and feedback gains before running it. At 0 the line takes input without
 * feeding back; above 0 it takes none and feeds its recording round. A block of another shape
 * changes none of this.
 */
#include "effects/lanes/stages/transition_effects.h"

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

ParameterLayout TransitionEffects::createParameterLayout() {
  using Type = Parameter::Type;
  return ParameterLayout({
      Parameter("transition_effect_delay_time", "transition_effect_delay_time", Type::Float, 0, 8, 2, std::nullopt, 2.0f,
                {}, nullptr),
      Parameter("transition_effect_delay_dry_wet", "transition_effect_delay_dry_wet", Type::Float, 0, 1, 0, std::nullopt,
                std::nullopt, {}, nullptr),
  });
}

// dryWet is declared before delay, whose initializer uses it; swapping the two members would pass
// an unset pointer.
TransitionEffects::TransitionEffects(const ParameterLayout& layout_)
    : layout(&layout_),
      dryWet(layout_.findParameter("transition_effect_delay_dry_wet")),
      delay(layout_.findParameter("transition_effect_delay_time"), dryWet) {
  // The echo-out records while silent, so that it has the lane's audio when it is raised.
  if (FeedbackDelay* processor = delay.getProcessor()) processor->skipWhenSilent = false;
  reset();
}

// The gains are set first because delay.reset hands send and dry on; they match a dry/wet of 0.
void TransitionEffects::reset() {
  delay.sendGain = 1.0f;
  delay.dryGain = 1.0f;
  delay.feedbackScale = 0.0f;
  delay.reset();
}

void TransitionEffects::process(juce::AudioBuffer<float>& block, const AudioPlayhead&) {
  if (block.getNumChannels() != 2 || block.getNumSamples() > 2048) {
    tessaro::writeRealtimeLine(invalidShapeLimit, LogLevel::Error, "TransitionEffects::process",
                               "Error: TransitionEffects - invalid channel or buffer size");
    return;
  }
  if (dryWet == nullptr) return;
  const bool echoing = dryWet->getValue() > 0.0f;
  delay.sendGain = echoing ? 0.0f : 1.0f;
  delay.dryGain = echoing ? 0.0f : 1.0f;
  delay.feedbackScale = echoing ? 1.0f : 0.0f;
  delay.process(block);
}
