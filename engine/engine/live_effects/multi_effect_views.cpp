/*
 * Flattens a project's multi-effects into plain containers that can be compared by value. The
 * placements and the names per lane come from exporter::multiEffectList, while the pairs and the
 * signature walk the project's own effects and their channels. The sets ignore order and repeats;
 * the vectors keep both.
 */
#include "engine/engine/live_effects/multi_effect_views.h"

#include "engine/export/effects/multi_effect_presets.h"
#include "engine/model/project/project.h"

namespace tessaro::audio_engine::engine {

std::set<MultiEffectPlacement> placementSet(const model::Project* project) {
  std::set<MultiEffectPlacement> placements;
  if (project == nullptr) return placements;
  for (const exporter::MultiEffectUse& use : exporter::multiEffectList(*project))
    placements.insert({use.lane, use.name});
  return placements;
}

std::map<std::int32_t, std::vector<std::string>> namesByLane(const model::Project* project) {
  std::map<std::int32_t, std::vector<std::string>> names;
  if (project == nullptr) return names;
  // Appended in list order, so a name used twice on a lane appears twice, and swapping two effects
  // of a lane changes the result.
  for (const exporter::MultiEffectUse& use : exporter::multiEffectList(*project)) names[use.lane].push_back(use.name);
  return names;
}

std::map<std::int32_t, std::set<std::pair<std::string, std::string>>> pairsByLane(const model::Project* project) {
  std::map<std::int32_t, std::set<std::pair<std::string, std::string>>> pairs;
  if (project == nullptr) return pairs;
  for (const model::MultiEffect& effect : project->multiEffectList) {
    for (const model::EffectChannel& channel : effect.channelList) {
      pairs[channel.channelNr].insert({effect.name, channel.instanceId});
    }
  }
  return pairs;
}

std::vector<ChannelSignatureEntry> channelSignature(const model::Project* project) {
  std::vector<ChannelSignatureEntry> signature;
  if (project == nullptr) return signature;
  for (const model::MultiEffect& effect : project->multiEffectList) {
    for (const model::EffectChannel& channel : effect.channelList) {
      // One entry per channel, effect by effect: reordering effects or channels alone makes two
      // signatures unequal.
      signature.push_back({channel.instanceId, channel.channelNr, effect.name});
    }
  }
  return signature;
}

}  // namespace tessaro::audio_engine::engine
