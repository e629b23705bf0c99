/*
 * Prepares and clears the limiter's envelopes and rings, and tabulates the spreading weights when
 * the look-ahead changes.
 */
#include "effects/lanes/stages/limiter_core.h"

namespace {

void preparePeakFilter(juce::dsp::BallisticsFilter<float>& filter) {
  filter.setLevelCalculationType(juce::dsp::BallisticsFilterLevelCalculationType::peak);
  filter.prepare({44100.0, 2048, 2});
}

}  // namespace

LimiterCore::ChannelState::ChannelState() { preparePeakFilter(envelope); }

void LimiterCore::ChannelState::clear() {
  writeIndex = 0;
  inputRing.fill(0.0f);
  gainRing.fill(0.0f);
  envelope.reset();
  lastEnvelope = 0.0f;
}

LimiterCore::LimiterCore() { preparePeakFilter(linkEnvelope); }

void LimiterCore::clear() {
  for (ChannelState& channel : channels) channel.clear();
  linkEnvelope.reset();
}

void LimiterCore::setLookahead(std::uint16_t frames) noexcept {
  // An unchanged count keeps the table; 0 frames skips the loop, so nothing divides by 0.
  if (frames == lookaheadSamples) return;
  lookaheadSamples = frames;
  for (int j = 0; j < frames; ++j) {
    // For 4 frames: 1, 0.316, 0.0625, 0.0039. The count may not exceed kRingSize, the table's
    // length.
    const float weight = 1.0f - float(j) / float(frames);
    spreadWeights[std::size_t(j)] = weight * weight * weight * weight;
  }
}
