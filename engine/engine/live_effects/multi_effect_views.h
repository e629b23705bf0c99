#pragma once
// Views of a project's multi-effects that the live effects host compares to decide what a records
// change needs: which {lane, name} placements it asks for, the names of each lane in processing
// order, the {name, instance} pairs of each lane and the whole channel signature. A null project
// gives empty views.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::model {
struct Project;
}

namespace tessaro::audio_engine::engine {

// {lane, multi-effect name}, ordered by lane, then name.
using MultiEffectPlacement = std::pair<std::int32_t, std::string>;

struct ChannelSignatureEntry {
  std::string instanceId;
  std::int32_t channel = 0;
  std::string name;
  bool operator==(const ChannelSignatureEntry&) const = default;
};

std::set<MultiEffectPlacement> placementSet(const model::Project* project);
std::map<std::int32_t, std::vector<std::string>> namesByLane(const model::Project* project);
std::map<std::int32_t, std::set<std::pair<std::string, std::string>>> pairsByLane(const model::Project* project);
std::vector<ChannelSignatureEntry> channelSignature(const model::Project* project);

}  // namespace tessaro::audio_engine::engine
