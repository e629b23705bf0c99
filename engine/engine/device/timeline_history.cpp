/*
 * Keeps recent clip lists by revision under a mutex and computes positions from the matching one.
 */
#include "engine/engine/device/timeline_history.h"

namespace tessaro::audio_engine::engine {

void TimelineHistory::push(std::uint64_t revision, std::shared_ptr<const std::vector<StreamClip>> clips) {
  std::lock_guard lock(mutex_);
  entries_.push_back({revision, std::move(clips)});
  while (entries_.size() > kEntries) entries_.pop_front();
}

std::vector<SourcePosition> TimelineHistory::positionsAt(std::uint64_t revision, double beat) const {
  // This shared pointer keeps the list alive after the lock is released, so a push may drop the
  // entry meanwhile, and streamPositions runs without holding up a push.
  std::shared_ptr<const std::vector<StreamClip>> clips;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      if (entry->revision != revision) continue;
      clips = entry->clips;
      break;
    }
  }
  if (!clips) return {};
  std::vector<SourcePosition> positions;
  for (StreamPosition& position : streamPositions(*clips, beat)) {
    positions.push_back({std::move(position.url), position.position});
  }
  return positions;
}

}  // namespace tessaro::audio_engine::engine
