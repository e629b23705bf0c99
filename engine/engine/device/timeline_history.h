#pragma once
// The clips of the last views a live play built, by their records revision, so that the positions
// under the audible block are read from the revision that rendered it: the newest of the last four
// when a revision was built more than once.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine/device/source_position.h"
#include "engine/stems/service/controller/stream_clip.h"

namespace tessaro::audio_engine::engine {

class TimelineHistory {
 public:
  static constexpr std::size_t kEntries = 4;

  // The oldest entry goes beyond four. A revision without clips keeps an entry without a list.
  void push(std::uint64_t revision, std::shared_ptr<const std::vector<StreamClip>> clips);
  // Empty when no entry has the revision.
  std::vector<SourcePosition> positionsAt(std::uint64_t revision, double beat) const;

 private:
  struct Entry {
    std::uint64_t revision = 0;
    std::shared_ptr<const std::vector<StreamClip>> clips;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace tessaro::audio_engine::engine
