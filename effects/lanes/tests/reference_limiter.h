/*
 * Runs each block in two passes per sample. The first shapes both channels' input, stores it in
 * their rings and follows its level; the second turns the levels into a reduction in decibels,
 * spreads that back over earlier ring entries and emits the oldest entry with its reduction
 * applied. The output therefore trails the input by kRingSize - 1 samples, which gives later peaks
 * time to lower the gain of samples still waiting.
 */
#pragma once
// The production limiter computed straight from its formulas, a log10 and a tanh for every sample and
// the spreading weights worked out on the spot, with no shortcut: what the limiter's output must
// equal bit for bit. It runs on a limiter of its own, whose settings, smoothers and state it uses.
#include <algorithm>
#include <cmath>

#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/stages/limiter.h"
#include "effects/lanes/stages/limiter_core.h"

class ReferenceLimiter {
 public:
  explicit ReferenceLimiter(const ParameterLayout& layout) : limiter(layout) {}

  float getGainReduction() const noexcept { return limiter.getGainReduction(); }

  // The limiter's own settings and state, run through the formulas.
  void process(juce::AudioBuffer<float>& block) {
    Limiter& l = limiter;
    LimiterCore& core = l.core;
    const bool on = l.enabled->getBoolValue();
    if (on && std::abs(l.enableMixer.getCurrentAmount()) < 0.001f) l.reset();
    if (!l.isActive()) return;
    // Keeps the unprocessed signal before the loop overwrites it, for the mix at the end.
    l.enableMixer.setDry(block);
    l.configure();
    l.gainSmoother.updateTarget();
    l.ceilingSmoother.updateTarget();
    float* samples[2] = {block.getWritePointer(0), block.getWritePointer(1)};
    for (int i = 0; i < block.getNumSamples(); ++i) {
      const float inputGain = l.inputGainCache.gain(l.gainSmoother.getNextValue());
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        const float x = inputGain * samples[k][i];
        channel.writeIndex = (channel.writeIndex + 1) & kRingMask;
        // softClip blends from the plain sample at 0 to the tanh curve at 1: an x of 4 then
        // becomes 4 * tanh(1), about 3.05.
        const float shaped = x + core.softClip * (4.0f * std::tanh(x / 4.0f) - x);
        channel.inputRing[std::size_t(channel.writeIndex)] = shaped;
        // gainToDecibels bottoms out at -100 dB, so the offset keeps the followed level at zero or
        // above: silence is 0, full scale 100. It is taken off again below.
        const float level = core.envelopeInDecibels ? decibelsOf(std::abs(shaped)) + 100.0f : std::abs(shaped);
        channel.lastEnvelope = channel.envelope.processSample(k, level);
      }
      const float ceilingDb = l.ceilingSmoother.getNextValue();
      const float linked =
          core.linkEnvelope.processSample(0, std::max(core.channels[0].lastEnvelope, core.channels[1].lastEnvelope));
      // A second loop, because the linked level and spreadBack need both channels' values for this
      // sample.
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        // With levels 90 and 100 linked and a stereoLink of 0.5 this gives 95, or -5 dB without
        // the offset.
        const float mixed = channel.lastEnvelope + (linked - channel.lastEnvelope) * core.stereoLink;
        const float levelDb = core.envelopeInDecibels ? mixed - 100.0f : decibelsOf(mixed);
        const int index = int(channel.writeIndex);
        channel.gainRing[std::size_t(index)] = -Limiter::kneeReduction(levelDb - ceilingDb, core.knee);
        spreadBack(core, channel, index, ceilingDb);
      }
      const float limit = core.ceilingCache.gain(ceilingDb);
      for (int k = 0; k < 2; ++k) {
        auto& channel = core.channels[std::size_t(k)];
        const auto oldest = std::size_t((channel.writeIndex + 1) & kRingMask);
        const float output = channel.outputGainCache.gain(channel.gainRing[oldest]) * channel.inputRing[oldest];
        samples[k][i] = std::clamp(output, -limit, limit);
      }
    }
    l.enableMixer.mix(block, on ? 1.0f : 0.0f);
  }

 private:
  // Wraps ring indices, negative ones included, which requires kRingSize to be a power of two.
  static constexpr int kRingMask = LimiterCore::kRingSize - 1;

  static float decibelsOf(float level) noexcept { return juce::Decibels::gainToDecibels(level); }

  static void spreadBack(LimiterCore& core, LimiterCore::ChannelState& channel, int index, float ceilingDb) {
    const int frames = core.lookaheadSamples;
    if (frames <= 0) return;
    const float own = std::abs(channel.inputRing[std::size_t(index)]);
    const float louder = std::max(std::abs(core.channels[0].inputRing[std::size_t(index)]),
                                  std::abs(core.channels[1].inputRing[std::size_t(index)]));
    const float level = own + (louder - own) * core.stereoLink;
    const float instant = -Limiter::kneeReduction(decibelsOf(level) - ceilingDb, core.knee);
    auto& reductions = channel.gainRing;
    // Reductions are negative decibels, so the smaller value is the stronger one and wins.
    if (instant < reductions[std::size_t(index)]) reductions[std::size_t(index)] = instant;
    const float target = reductions[std::size_t(index)];
    if (target >= 0.0f) return;
    for (int j = 0; j < frames; ++j) {
      float& earlier = reductions[std::size_t((index - j - 1) & kRingMask)];
      // An earlier entry that is already lower than the target ends the walk.
      if (earlier < target) break;
      // With 4 frames, a target of -8 dB and earlier entries at 0, the entries going back become
      // -8, -2.53, -0.5 and -0.03.
      const float weight = 1.0f - float(j) / float(frames);
      earlier += weight * weight * weight * weight * (target - earlier);
    }
  }

  Limiter limiter;
};
