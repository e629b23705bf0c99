/*
 * Gates the calls that change or process a lane by the list of lanes being primed. A call for
 * another lane is dropped silently, and with an empty list none of these calls reaches the inner
 * host.
 */
#include "engine/export/effects/lane_filter_host.h"

#include <algorithm>

namespace tessaro::audio_engine::exporter {

// A linear search through the list on each call; duplicates in it do no harm, since only presence
// counts.
bool SynthSession::LaneFilterHost::listed(std::int32_t lane) const {
  return std::find(lanes.begin(), lanes.end(), lane) != lanes.end();
}

void SynthSession::LaneFilterHost::resetProcessing(std::int32_t lane) {
  if (listed(lane)) inner_.resetProcessing(lane);
}

void SynthSession::LaneFilterHost::setMultiEffectParameters(
    std::int32_t lane, const std::string& instance, const std::vector<synth::MultiEffectParameter>& parameters) {
  if (listed(lane)) inner_.setMultiEffectParameters(lane, instance, parameters);
}

void SynthSession::LaneFilterHost::setParameters(std::int32_t lane,
                                                 const std::vector<synth::ParameterChange>& changes) {
  if (listed(lane)) inner_.setParameters(lane, changes);
}

void SynthSession::LaneFilterHost::enablePluginProcessing(std::int32_t lane, const std::string& pluginId,
                                                          bool enabled) {
  if (listed(lane)) inner_.enablePluginProcessing(lane, pluginId, enabled);
}

std::optional<synth::LaneResult> SynthSession::LaneFilterHost::processAudio(
    std::int32_t lane, float* left, float* right, std::int32_t frames, const synth::Transport& transport,
    std::vector<synth::ParameterChange>& changes) {
  // A lane that is not primed keeps its samples.
  if (!listed(lane)) return synth::LaneResult{};
  return inner_.processAudio(lane, left, right, frames, transport, changes);
}

}  // namespace tessaro::audio_engine::exporter
