/*
 * Maps the lanes that wait for a stream to readable names, going from the lane index to the clip
 * pointer at the first beat, then to the source entry with that same pointer and its audio key.
 */
#include "engine/engine/live/streamed_source.h"

#include <algorithm>

namespace tessaro::audio_engine::engine {

std::string streamedSourceName(const schedule::ExportSchedule& plan, const std::vector<std::int32_t>& laneStatuses) {
  std::vector<std::string> names;
  if (!plan.beats.empty()) {
    const schedule::LaneClips& clips = plan.beats[0].laneClips;
    for (std::size_t lane = 0; lane < laneStatuses.size() && lane < clips.size(); ++lane) {
      if (laneStatuses[lane] != kStreamWaitStatus || clips[lane] == nullptr) continue;
      const auto source = std::find_if(plan.clipSources.begin(), plan.clipSources.end(),
                                       [&](const schedule::ClipSource& entry) { return entry.clip == clips[lane]; });
      if (source == plan.clipSources.end()) continue;
      // Two waiting lanes that play the same audio give one name, placed where the first of them
      // came.
      if (std::find(names.begin(), names.end(), source->audioKey) == names.end()) names.push_back(source->audioKey);
    }
  }
  if (names.empty()) return "of its first beat";
  std::string joined = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) joined += ", " + names[i];
  return joined;
}

}  // namespace tessaro::audio_engine::engine
