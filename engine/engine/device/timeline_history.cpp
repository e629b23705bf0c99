#include "engine/engine/device/timeline_history.h"

namespace tessaro::audio_engine::engine {

void TimelineHistory::push(std::uint64_t revision, const timeline::runtime::SettledTimeline& timeline) {
  auto tables = std::make_shared<const SourcePositionTables>(timeline);
  std::lock_guard lock(mutex_);
  entries_.push_back({revision, std::move(tables)});
  while (entries_.size() > kEntries) entries_.pop_front();
}

std::vector<SourcePosition> TimelineHistory::positionsAt(std::uint64_t revision, double beat) const {
  std::shared_ptr<const SourcePositionTables> tables;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      if (entry->revision != revision) continue;
      tables = entry->tables;
      break;
    }
  }
  if (!tables) return {};
  return tables->at(beat);
}

}  // namespace tessaro::audio_engine::engine
