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
