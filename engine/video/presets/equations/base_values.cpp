/*
 * Scans the pairs from the front, so the earliest of duplicate names wins and a stored NaN looks
 * like a miss.
 */
#include "engine/video/presets/equations/base_values.h"

#include <limits>

namespace tessaro::audio_engine::video::bc {

double findBaseValue(const BaseValues& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tessaro::audio_engine::video::bc
