#pragma once
#include "harmonize-addon/engine/comparators/comparator.h"

namespace tso::harmonize {

// Key comparator over the default relation table.
class DefaultKeyComparator : public Comparator {
 public:
  double compare(const TrackGroup& from, const TrackGroup& to) const override;
};

}  // namespace tso::harmonize
