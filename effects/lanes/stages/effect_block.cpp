/*
 * Runs a reverb and a delay in series on each block, with at most one of them active. The type and
 * enable parameters are read once per block and become an active flag for the reverb and a target
 * amount for the delay. Both stages are called even when inactive, so that they can ramp out
 * instead of stopping abruptly. Parameters are looked up once, at construction, by the ids that
 * createParameterLayout() defines.
 */
#include "effects/lanes/stages/effect_block.h"

#include <algorithm>
#include <cmath>

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;
using Type = Parameter::Type;

namespace {
// These values index the choices of effect_block_effect_type, so they must keep the order of that
// list.
constexpr int kReverbType = 0;
constexpr int kDelayType = 1;
}  // namespace

ParameterLayout EffectBlock::createParameterLayout() {
  return ParameterLayout({
      Parameter("effect_block_enabled", "effect_block_enabled", Type::Bool, 0, 1, 0, 2, std::nullopt, {}, nullptr),
      Parameter("effect_block_effect0", "effect_block_effect0", Type::Float, 0, 1, 0.5f, std::nullopt, std::nullopt, {},
                nullptr),
      Parameter("effect_block_effect1", "effect_block_effect1", Type::Float, 0, 8, 2, std::nullopt, 2.0f, {}, nullptr),
      Parameter("effect_block_dry_wet", "effect_block_dry_wet", Type::Float, 0, 1, 0.5f, std::nullopt, std::nullopt, {},
                nullptr),
      Parameter("effect_block_effect_type", "effect_block_effect_type", Type::Choice, 0, 1, 0, 2, std::nullopt,
                {"Reverb", "Delay"}, nullptr),
  });
}

// The layout must outlive the stage, which keeps a pointer to it.
EffectBlock::ReverbStage::ReverbStage(const ParameterLayout& layout_)
    : layout(&layout_),
      roomSizeParameter(layout_.findParameter("effect_block_effect0")),
      dryWetParameter(layout_.findParameter("effect_block_dry_wet")) {
  reverb.setEnabled(true);
  // This only fills the settings structure; process() hands it to the reverb.
  updateParameters(true);
  reverb.prepare({44100.0, 2048, 2});
}

void EffectBlock::ReverbStage::updateParameters(bool active) {
  // With a parameter missing, the settings stay as they were.
  if (roomSizeParameter == nullptr || dryWetParameter == nullptr) return;
  const float mix = dryWetParameter->getValue();
  const float size = roomSizeParameter->getValue();
  // Maps the control's 0 to 1 onto room sizes from 0.5 to 1.
  parameters.roomSize = 0.5f + 0.5f * size;
  parameters.damping = 0.5f;
  parameters.width = 0.7f;
  parameters.freezeMode = 0.0f;
  parameters.dryLevel = std::min(1.0f - mix, 0.5f);
  // Each level rises to its full value at the middle of the control and stays there. The wet one
  // is also scaled by about 0.501 (-6 dB): a mix of 0.25 gives dry 0.5 and wet 0.125, a mix of
  // 0.75 gives dry 0.25 and wet 0.25.
  parameters.wetLevel = std::min(mix, 0.5f) * std::pow(10.0f, -0.3f);
  if (!active) {
    parameters.wetLevel = 0.0f;
    parameters.dryLevel = 0.5f;  // the reverb doubles its dry level: unity
  }
}

void EffectBlock::ReverbStage::process(juce::AudioBuffer<float>& block, bool active) {
  updateParameters(active);
  reverb.setParameters(parameters);
  juce::dsp::AudioBlock<float> audio(block);
  reverb.process(juce::dsp::ProcessContextReplacing<float>(audio));
}

void EffectBlock::ReverbStage::reset() {
  // Pass-through levels, which getParameters() shows until the next process() computes them again.
  parameters.wetLevel = 0.0f;
  parameters.dryLevel = 0.5f;
  reverb.reset();
}

EffectBlock::EffectBlock(const ParameterLayout& layout_)
    : layout(&layout_),
      enabledParameter(layout_.findParameter("effect_block_enabled")),
      effectTypeParameter(layout_.findParameter("effect_block_effect_type")),
      reverbStage(layout_),
      delayStage(layout_.findParameter("effect_block_effect1"), layout_.findParameter("effect_block_dry_wet")) {}

void EffectBlock::process(juce::AudioBuffer<float>& block, const AudioPlayhead&) {
  if (enabledParameter == nullptr || effectTypeParameter == nullptr) {
    tessaro::writeRealtimeLine(invalidParametersLimit, LogLevel::Error, "EffectBlock::process",
                               "Error: EffectBlock - internal effectblock parameters are invalid");
    return;
  }
  // A block of another shape is left unprocessed, as the stages were prepared for two channels and
  // 2048 frames.
  if (block.getNumChannels() != 2 || block.getNumSamples() > 2048) {
    tessaro::writeRealtimeLine(invalidShapeLimit, LogLevel::Error, "EffectBlock::process",
                               "Error: EffectBlock - invalid channel or buffer size");
    return;
  }
  const bool enabled = enabledParameter->getBoolValue();
  const int type = effectTypeParameter->getIntValue();
  // When the type changes from reverb to delay, the delay's input is the reverb's output while
  // that ramps back to pass-through.
  reverbStage.process(block, enabled && type == kReverbType);
  // The delay runs while chosen and fades out when it is not, after which it skips its work.
  delayStage.process(block, enabled && type == kDelayType ? 1.0f : 0.0f);
}

void EffectBlock::reset() {
  delayStage.reset();
  reverbStage.reset();
}
