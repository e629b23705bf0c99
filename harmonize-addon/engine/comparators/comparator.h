#pragma once
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {

// Scores playing one group right after another; higher is better. Never changed after construction,
// so any number of threads may compare at once.
class Comparator {
 public:
  virtual ~Comparator() = default;
  virtual double compare(const TrackGroup& from, const TrackGroup& to) const = 0;
};

}  // namespace tso::harmonize
