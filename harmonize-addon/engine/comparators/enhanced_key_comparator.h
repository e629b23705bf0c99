#pragma once
#include <array>
#include <cstdint>

#include "harmonize-addon/engine/comparators/comparator.h"
#include "harmonize-addon/engine/clusters/harmonize_v2_settings.h"
#include "harmonize-addon/engine/music/key_relation.h"

namespace tso::harmonize {

// Key comparator over the relation rules, scaled by the mode or the priority.
class EnhancedKeyComparator : public Comparator {
 public:
  explicit EnhancedKeyComparator(const HarmonizeV2Settings& settings);

  double compare(const TrackGroup& from, const TrackGroup& to) const override;

  // scores[fromKey][toKey]; 0 when either key is unknown.
  double compareKeys(std::int32_t fromKey, std::int32_t toKey) const;

  std::array<std::array<double, keyCount>, keyCount> scores{};
};

}  // namespace tso::harmonize
