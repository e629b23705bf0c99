/*
 * Plain values for one cluster-ordering run; in the tempo comparator and the enhanced key
 * comparator a set `priority` takes precedence over `mode` when weights are chosen.
 */
#pragma once
#include <cstdint>
#include <optional>

#include "harmonize-addon/engine/settings_codes.h"

namespace tso::harmonize {

// Settings of the comparator-driven cluster ordering.
struct HarmonizeV2Settings {
  std::int32_t mode = mode::balanced;
  double timeLimit = 5000.0;  // milliseconds
  bool useEnhancedRules = true;
  bool fuzzyKeyMatching = false;
  bool lockFirstTrack = false;
  bool lockLastTrack = false;
  bool allowDoubleHalfBPM = false;
  std::optional<double> priority;
};

}  // namespace tso::harmonize
