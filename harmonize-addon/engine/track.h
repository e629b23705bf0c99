#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tso::harmonize {

struct Track {
  std::string id;
  double bpm = 0.0;
  std::int32_t key = 0;  // 0-11 major ring, 12-23 minor ring
  bool locked = false;   // glued to the track after it
  std::optional<double> unfoldedBpm;  // set by tempo folding: the tempo before folding
};

}  // namespace tso::harmonize
