/*
 * Scores the seam between two groups: the relation code of the last key before it and the first
 * key after it becomes a level, halved to give 0 to 0.5.
 */
#include "harmonize-addon/engine/comparators/default_key_comparator.h"

#include "harmonize-addon/engine/music/key_relation.h"

namespace tso::harmonize {
namespace {

double relationLevel(double code) {
  // The codes are labels, not a ranking: 9 scores above 3 and 6.
  if (code == 10.0) return 1.0;
  if (code == 1.0 || code == 4.0) return 0.75;
  if (code == 2.0 || code == 5.0) return 0.5;
  if (code == 3.0 || code == 6.0) return 0.1;
  if (code == 9.0) return 0.2;
  return 0.0;
}

}  // namespace

double DefaultKeyComparator::compare(const TrackGroup& from, const TrackGroup& to) const {
  if (from.tracks.empty() || to.tracks.empty()) return 0.0;
  return 0.5 * relationLevel(defaultKeyRelation(from.tracks.back().key, to.tracks.front().key));
}

}  // namespace tso::harmonize
