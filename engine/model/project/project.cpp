/*
 * Finds a mix track's audio entry in the project's own table, which owns what the returned pointer
 * points to, and scans both plug-in lists for an effect with channels.
 */
#include "engine/model/project/project.h"

#include <algorithm>

namespace tessaro::audio_engine::model {

const Audio* Project::audioOf(const MixData& mixTrack) const {
  const auto found = audio.find(mixTrack.libraryKey);
  return found == audio.end() ? nullptr : &found->second;
}

bool Project::usesPlugins() const {
  const auto runs = [](const VstEffect& effect) { return !effect.channelList.empty(); };
  return std::any_of(vstListEffects.begin(), vstListEffects.end(), runs) ||
         std::any_of(vstListMaster.begin(), vstListMaster.end(), runs);
}

}  // namespace tessaro::audio_engine::model
