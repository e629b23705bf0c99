/*
 * Limits a stereo block by delaying it in a ring and lowering its gain ahead of each peak. For
 * every frame, process() stores the amplified, soft-clipped input and follows its level, blends
 * each channel's envelope with a linked one, and writes the resulting reduction in dB into a
 * second ring at the same index. spreadBack() then deepens the slots before it, which have not
 * been played yet. The oldest slot supplies both sample and gain, and a clamp at the ceiling ends
 * the chain. configure() must run before the frames, since it sets the lookahead and the units of
 * the envelopes.
 */
#include "effects/lanes/stages/limiter.h"

#include <algorithm>
#include <cmath>

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

// Masking wraps an index only if the ring size is a power of two; it also turns -1 into the last
// slot, which spreadBack() relies on.
constexpr int kRingMask = LimiterCore::kRingSize - 1;

// A setting missing from the layout reads as its production default.
float valueOr(const Parameter* parameter, float fallback) noexcept {
  return parameter == nullptr ? fallback : parameter->getValue();
}

float decibelsOf(float level) noexcept { return juce::Decibels::gainToDecibels(level); }

// -K(dB of level - ceiling), skipping the log10 below the quiet level, where it is exactly -0.
float reductionOf(float level, float quietLevel, float ceilingDb, float knee) noexcept {
  if (level < quietLevel) return -0.0f;
  return Limiter::reductionDb(decibelsOf(level) - ceilingDb, knee);
}

// x + softClip * (4 tanh(x/4) - x). A soft clip of (either) zero adds a zero of its own sign to a
// finite x, whatever the tanh; an infinite x gives NaN as the product does.
float softClipped(float x, float softClip) noexcept {
  if (softClip == 0.0f && std::isfinite(x)) return x + softClip;
  return x + softClip * (4.0f * std::tanh(x / 4.0f) - x);
}

}  // namespace

// A lookup may give null: configure() then uses a default, while process() and reset() stop if
// hasRequiredParameters() fails.
Limiter::Limiter(const ParameterLayout& layout_)
    : layout(&layout_),
      lookahead(layout_.findParameter("production_effects_limiter_lookahead")),
      attack(layout_.findParameter("production_effects_limiter_attack")),
      release(layout_.findParameter("production_effects_limiter_release")),
      knee(layout_.findParameter("production_effects_limiter_knee")),
      softClip(layout_.findParameter("production_effects_limiter_soft_clip")),
      stereoLink(layout_.findParameter("production_effects_limiter_stereo_link")),
      envelopeMode(layout_.findParameter("production_effects_limiter_envelope_mode")),
      enabled(layout_.findParameter("production_effects_limiter_enabled")),
      gain(layout_.findParameter("production_effects_limiter_gain")),
      ceiling(layout_.findParameter("production_effects_limiter_ceiling")),
      gainSmoother(gain),
      ceilingSmoother(ceiling) {
  gainSmoother.setRampLength(0.1f);
}

bool Limiter::isActive() const noexcept {
  return enabled != nullptr && enabled->getBoolValue() && std::abs(enableMixer.getCurrentAmount()) >= 0.001f;
}

float Limiter::getGainReduction() const noexcept {
  const auto next = [](const LimiterCore::ChannelState& channel) {
    // The slot after writeIndex is the one the last frame was played from. Its value is a
    // reduction in dB, so the smaller of the two is the stronger one.
    return channel.gainRing[std::size_t((channel.writeIndex + 1) & kRingMask)];
  };
  return std::min(next(core.channels[0]), next(core.channels[1]));
}

void Limiter::reset() {
  if (!hasRequiredParameters()) {
    tessaro::writeRealtimeLine(invalidParametersLimit, LogLevel::Error, "Limiter::reset",
                               "Error: ProductionEffects - internal limiter parameters are invalid");
    return;
  }
  core.clear();
  // Jumps to the present settings, so that no ramp from old values is heard after a reset.
  gainSmoother.resetToParameterValue();
  ceilingSmoother.resetToParameterValue();
  enableMixer.reset(enabled->getBoolValue() ? 1.0f : 0.0f);
}

void Limiter::configure() {
  const float attackMs = valueOr(attack, 0.0f);
  const float releaseMs = valueOr(release, 275.0f);
  for (auto& channel : core.channels) {
    channel.envelope.setAttackTime(attackMs);
    channel.envelope.setReleaseTime(releaseMs);
  }
  // The linked envelope reacts more slowly but recovers faster than the channels' own: a release
  // of 275 ms becomes 137.5 ms.
  core.linkEnvelope.setAttackTime(3.0f * attackMs);
  core.linkEnvelope.setReleaseTime(0.5f * releaseMs);
  // The floor keeps the knee above zero even when the setting is 0.
  core.knee = std::max(valueOr(knee, 0.001f), 0.00001f);
  core.softClip = valueOr(softClip, 0.0f);
  core.stereoLink = std::clamp(valueOr(stereoLink, 0.6f), 0.0f, 1.0f);
  // The default 13 ms gives 573.3 frames; the conversion drops the fraction, after the clamp to
  // kLatency.
  const float lookaheadFrames = valueOr(lookahead, 13.0f) * 44100.0f / 1000.0f;
  core.setLookahead(std::uint16_t(std::clamp(lookaheadFrames, 0.0f, float(kLatency))));
  const bool inDecibels = valueOr(envelopeMode, 0.0f) != 0.0f;
  // The envelopes follow linear levels in one mode and dB plus 100 in the other, so state from one
  // would be misread in the other.
  if (inDecibels != core.envelopeInDecibels) {
    core.clear();
    core.envelopeInDecibels = inDecibels;
  }
}

void Limiter::spreadBack(LimiterCore::ChannelState& channel, int index, float ceilingDb, float quietLevel,
                         const float* ownDecibels) {
  const int frames = core.lookaheadSamples;
  // Without lookahead the slot keeps the envelope's reduction, and peaks that it misses are left
  // to the clamp in process().
  if (frames <= 0) return;
  const float own = std::abs(channel.inputRing[std::size_t(index)]);
  const float louder = std::max(std::abs(core.channels[0].inputRing[std::size_t(index)]),
                                std::abs(core.channels[1].inputRing[std::size_t(index)]));
  // Moves the quieter channel toward the louder one: 0.5 beside 1.0 with a link of 0.6 counts as
  // 0.8.
  const float level = own + (louder - own) * core.stereoLink;
  // The louder channel's level is its own, whose dB the envelope may have taken already.
  const float instant = ownDecibels != nullptr && level == own && !(level < quietLevel)
                            ? Limiter::reductionDb(*ownDecibels - ceilingDb, core.knee)
                            : reductionOf(level, quietLevel, ceilingDb, core.knee);
  auto& reductions = channel.gainRing;
  // The envelope may lag behind a sudden peak, so the deeper of its reduction and the sample's own
  // wins.
  if (instant < reductions[std::size_t(index)]) reductions[std::size_t(index)] = instant;
  const float target = reductions[std::size_t(index)];
  if (target >= 0.0f) return;
  for (int j = 0; j < frames; ++j) {
    float& earlier = reductions[std::size_t((index - j - 1) & kRingMask)];
    // Walking back in time ends at the first slot already reduced more than the target.
    if (earlier < target) break;
    // Moves the slot part of the way, never up: with a weight of 0.5 and a target of -6 dB, a slot
    // at 0 dB goes to -3 dB.
    earlier += core.spreadWeights[std::size_t(j)] * (target - earlier);
  }
}

void Limiter::process(juce::AudioBuffer<float>& block) {
  if (!hasRequiredParameters()) {
    tessaro::writeRealtimeLine(invalidParametersLimit, LogLevel::Error, "Limiter::process",
                               "Error: ProductionEffects - internal limiter parameters are invalid");
    return;
  }
  const bool on = enabled->getBoolValue();
  // reset() sets the mixer's amount to 1; left near 0, it would make isActive() false on every
  // block.
  if (on && std::abs(enableMixer.getCurrentAmount()) < 0.001f) reset();
  if (!isActive()) return;

  enableMixer.setDry(block);
  configure();
  gainSmoother.updateTarget();
  ceilingSmoother.updateTarget();

  // The block must be stereo, as both channels are taken without a test.
  float* samples[2] = {block.getWritePointer(0), block.getWritePointer(1)};
  float ownDecibels[2] = {0.0f, 0.0f};
  for (int i = 0; i < block.getNumSamples(); ++i) {
    // Advanced once per frame, outside the channel loop, so that both channels get the same gain.
    const float inputGain = inputGainCache.gain(gainSmoother.getNextValue());
    // Both channels must be written before the reduction is computed, because spreadBack() reads
    // the two input rings at the same index.
    for (int k = 0; k < 2; ++k) {
      auto& channel = core.channels[std::size_t(k)];
      const float x = inputGain * samples[k][i];
      channel.writeIndex = (channel.writeIndex + 1) & kRingMask;
      const float shaped = softClipped(x, core.softClip);
      channel.inputRing[std::size_t(channel.writeIndex)] = shaped;
      float level = std::abs(shaped);
      if (core.envelopeInDecibels) {
        ownDecibels[k] = decibelsOf(level);
        // gainToDecibels bottoms out at -100 dB, so the offset keeps the envelope's input from
        // going negative: silence gives 0, -20 dB gives 80. The offset is taken off again below.
        level = ownDecibels[k] + 100.0f;
      }
      channel.lastEnvelope = channel.envelope.processSample(k, level);
    }
    const float ceilingDb = ceilingSmoother.getNextValue();
    const float quietLevel = core.quietLevel.below(ceilingDb, core.knee);
    const float linked =
        core.linkEnvelope.processSample(0, std::max(core.channels[0].lastEnvelope, core.channels[1].lastEnvelope));
    for (int k = 0; k < 2; ++k) {
      auto& channel = core.channels[std::size_t(k)];
      const float mixed = channel.lastEnvelope + (linked - channel.lastEnvelope) * core.stereoLink;
      const int index = int(channel.writeIndex);
      channel.gainRing[std::size_t(index)] = core.envelopeInDecibels
                                                 ? Limiter::reductionDb(mixed - 100.0f - ceilingDb, core.knee)
                                                 : reductionOf(mixed, quietLevel, ceilingDb, core.knee);
      spreadBack(channel, index, ceilingDb, quietLevel, core.envelopeInDecibels ? &ownDecibels[k] : nullptr);
    }
    const float limit = core.ceilingCache.gain(ceilingDb);
    for (int k = 0; k < 2; ++k) {
      auto& channel = core.channels[std::size_t(k)];
      const auto oldest = std::size_t((channel.writeIndex + 1) & kRingMask);
      // The gain is read only now, after later frames have had their chance to deepen this slot.
      const float output = channel.outputGainCache.gain(channel.gainRing[oldest]) * channel.inputRing[oldest];
      // Uses the ceiling of the present frame, not that of the frame when the sample came in.
      samples[k][i] = std::clamp(output, -limit, limit);
    }
  }
  enableMixer.mix(block, on ? 1.0f : 0.0f);
}
