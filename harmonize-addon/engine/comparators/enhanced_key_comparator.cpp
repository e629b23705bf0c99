/*
 * Tabulates the scaled relation score of every key pair at construction, so that comparing two
 * groups is a lookup of the keys that meet at their seam.
 */
#include "harmonize-addon/engine/comparators/enhanced_key_comparator.h"

namespace tso::harmonize {
namespace {

double scaleOf(const HarmonizeV2Settings& settings) {
  // Priority 0, 0.5 and 1 give 10, 50 and 90, the same scales as the modes below.
  if (settings.priority) return 80.0 * *settings.priority + 10.0;
  if (settings.mode == mode::key) return 90.0;
  if (settings.mode == mode::balanced) return 50.0;
  return 10.0;
}

}  // namespace

EnhancedKeyComparator::EnhancedKeyComparator(const HarmonizeV2Settings& settings) {
  const double scale = scaleOf(settings);
  for (std::int32_t from = 0; from < keyCount; ++from) {
    for (std::int32_t to = 0; to < keyCount; ++to) {
      scores[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] =
          scale * keyRelationScore(from, to, settings.fuzzyKeyMatching);
    }
  }
}

double EnhancedKeyComparator::compare(const TrackGroup& from, const TrackGroup& to) const {
  if (from.tracks.empty() || to.tracks.empty()) return 0.0;
  return compareKeys(from.tracks.back().key, to.tracks.front().key);
}

double EnhancedKeyComparator::compareKeys(std::int32_t fromKey, std::int32_t toKey) const {
  // The check must come before the lookup, because an unknown key would index outside the table.
  if (!isKnownKey(fromKey) || !isKnownKey(toKey)) return 0.0;
  return scores[static_cast<std::size_t>(fromKey)][static_cast<std::size_t>(toKey)];
}

}  // namespace tso::harmonize
