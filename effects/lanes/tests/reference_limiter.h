#pragma once
// The production limiter computed straight from its formulas, a log10 and a tanh for every sample and
// the spreading weights worked out on the spot, with no shortcut: what the limiter's output must
// equal bit for bit.
#include <algorithm>
#include <cmath>

#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/parameters/smoothed_parameter.h"
#include "effects/lanes/stages/dry_wet_mixer.h"
#include "effects/lanes/stages/limiter.h"
#include "effects/lanes/stages/limiter_core.h"

class ReferenceLimiter {
 public:
  explicit ReferenceLimiter(const ParameterLayout& layout)
      : lookahead(layout.findParameter("production_effects_limiter_lookahead")),
        attack(layout.findParameter("production_effects_limiter_attack")),
        release(layout.findParameter("production_effects_limiter_release")),
        knee(layout.findParameter("production_effects_limiter_knee")),
        softClip(layout.findParameter("production_effects_limiter_soft_clip")),
        stereoLink(layout.findParameter("production_effects_limiter_stereo_link")),
        envelopeMode(layout.findParameter("production_effects_limiter_envelope_mode")),
        enabled(layout.findParameter("production_effects_limiter_enabled")),
        gainSmoother(layout.findParameter("production_effects_limiter_gain")),
        ceilingSmoother(layout.findParameter("production_effects_limiter_ceiling")) {
    gainSmoother.setRampLength(0.1f);
  }

  float getGainReduction() const noexcept {
    const auto next = [](const LimiterCore::ChannelState& channel) {
      return channel.gainRing[std::size_t((channel.writeIndex + 1) & kRingMask)];
    };
    return std::min(next(core.channels[0]), next(core.channels[1]));
  }

  void process(juce::AudioBuffer<float>& block) {
    const bool on = enabled->getBoolValue();
    if (on && std::abs(enableMixer.getCurrentAmount()) < 0.001f) reset();
    if (!on || std::abs(enableMixer.getCurrentAmount()) < 0.001f) return;
    enableMixer.setDry(block);
    configure();
    gainSmoother.updateTarget();
    ceilingSmoother.updateTarget();
    float* samples[2] = {block.getWritePointer(0), block.getWritePointer(1)};
    for (int i = 0; i < block.getNumSamples(); ++i) {
      const float inputGain = inputGainCache.gain(gainSmoother.getNextValue());
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        const float x = inputGain * samples[k][i];
        channel.writeIndex = (channel.writeIndex + 1) & kRingMask;
        const float shaped = x + core.softClip * (4.0f * std::tanh(x / 4.0f) - x);
        channel.inputRing[std::size_t(channel.writeIndex)] = shaped;
        const float level = core.envelopeInDecibels ? decibelsOf(std::abs(shaped)) + 100.0f : std::abs(shaped);
        channel.lastEnvelope = channel.envelope.processSample(k, level);
      }
      const float ceilingDb = ceilingSmoother.getNextValue();
      const float linked =
          core.linkEnvelope.processSample(0, std::max(core.channels[0].lastEnvelope, core.channels[1].lastEnvelope));
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        const float mixed = channel.lastEnvelope + (linked - channel.lastEnvelope) * core.stereoLink;
        const float levelDb = core.envelopeInDecibels ? mixed - 100.0f : decibelsOf(mixed);
        const int index = int(channel.writeIndex);
        channel.gainRing[std::size_t(index)] = -Limiter::kneeReduction(levelDb - ceilingDb, core.knee);
        spreadBack(channel, index, ceilingDb);
      }
      const float limit = core.ceilingCache.gain(ceilingDb);
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        const auto oldest = std::size_t((channel.writeIndex + 1) & kRingMask);
        const float output = channel.outputGainCache.gain(channel.gainRing[oldest]) * channel.inputRing[oldest];
        samples[k][i] = std::clamp(output, -limit, limit);
      }
    }
    enableMixer.mix(block, on ? 1.0f : 0.0f);
  }

 private:
  static constexpr int kRingMask = LimiterCore::kRingSize - 1;

  static float decibelsOf(float level) noexcept { return juce::Decibels::gainToDecibels(level); }
  static float valueOr(const Parameter* parameter, float fallback) noexcept {
    return parameter == nullptr ? fallback : parameter->getValue();
  }

  void reset() {
    core.clear();
    gainSmoother.resetToParameterValue();
    ceilingSmoother.resetToParameterValue();
    enableMixer.reset(enabled->getBoolValue() ? 1.0f : 0.0f);
  }

  void configure() {
    const float attackMs = valueOr(attack, 0.0f);
    const float releaseMs = valueOr(release, 275.0f);
    for (auto& channel : core.channels) {
      channel.envelope.setAttackTime(attackMs);
      channel.envelope.setReleaseTime(releaseMs);
    }
    core.linkEnvelope.setAttackTime(3.0f * attackMs);
    core.linkEnvelope.setReleaseTime(0.5f * releaseMs);
    core.knee = std::max(valueOr(knee, 0.001f), 0.00001f);
    core.softClip = valueOr(softClip, 0.0f);
    core.stereoLink = std::clamp(valueOr(stereoLink, 0.6f), 0.0f, 1.0f);
    const float lookaheadFrames = valueOr(lookahead, 13.0f) * 44100.0f / 1000.0f;
    core.lookaheadSamples = std::uint16_t(std::clamp(lookaheadFrames, 0.0f, float(Limiter::kLatency)));
    const bool inDecibels = valueOr(envelopeMode, 0.0f) != 0.0f;
    if (inDecibels != core.envelopeInDecibels) {
      core.clear();
      core.envelopeInDecibels = inDecibels;
    }
  }

  void spreadBack(LimiterCore::ChannelState& channel, int index, float ceilingDb) {
    const int frames = core.lookaheadSamples;
    if (frames <= 0) return;
    const float own = std::abs(channel.inputRing[std::size_t(index)]);
    const float louder = std::max(std::abs(core.channels[0].inputRing[std::size_t(index)]),
                                  std::abs(core.channels[1].inputRing[std::size_t(index)]));
    const float level = own + (louder - own) * core.stereoLink;
    const float instant = -Limiter::kneeReduction(decibelsOf(level) - ceilingDb, core.knee);
    auto& reductions = channel.gainRing;
    if (instant < reductions[std::size_t(index)]) reductions[std::size_t(index)] = instant;
    const float target = reductions[std::size_t(index)];
    if (target >= 0.0f) return;
    for (int j = 0; j < frames; ++j) {
      float& earlier = reductions[std::size_t((index - j - 1) & kRingMask)];
      if (earlier < target) break;
      const float weight = 1.0f - float(j) / float(frames);
      earlier += weight * weight * weight * weight * (target - earlier);
    }
  }

  const Parameter* lookahead;
  const Parameter* attack;
  const Parameter* release;
  const Parameter* knee;
  const Parameter* softClip;
  const Parameter* stereoLink;
  const Parameter* envelopeMode;
  const Parameter* enabled;
  SmoothedParameter gainSmoother;
  SmoothedParameter ceilingSmoother;
  DecibelGainCache inputGainCache;
  DryWetMixer enableMixer;
  LimiterCore core;
};
