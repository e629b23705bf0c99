#pragma once
// The source positions of the last views a live play built, by their records revision, so that the
// position under the audible block is read from the revision that rendered it: the newest of the
// last four when a revision was built more than once.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine/device/source_position.h"
#include "engine/engine/device/source_position_tables.h"

namespace tessaro::audio_engine::engine {

class TimelineHistory {
 public:
  static constexpr std::size_t kEntries = 4;

  // Builds the timeline's tables outside the lock; the oldest entry goes beyond four.
  void push(std::uint64_t revision, const timeline::runtime::SettledTimeline& timeline);
  // Empty when no entry has the revision.
  std::vector<SourcePosition> positionsAt(std::uint64_t revision, double beat) const;

 private:
  struct Entry {
    std::uint64_t revision = 0;
    std::shared_ptr<const SourcePositionTables> tables;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace tessaro::audio_engine::engine
