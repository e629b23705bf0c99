#pragma once
// Seconds to frame positions for the feeds: floor and ceiling of a product that may be NaN or out
// of range, saturated into 64 bits (NaN gives 0) instead of converted by a cast.
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::render::detail {

inline constexpr std::int64_t kNoFrame = std::numeric_limits<std::int64_t>::max();

inline std::int64_t floorFrames(double value) { return core::saturatingCast<std::int64_t>(std::floor(value)); }
inline std::int64_t ceilFrames(double value) { return core::saturatingCast<std::int64_t>(std::ceil(value)); }

// a + b and a - b clamped to the 64-bit range, for frame positions near the sentinels.
inline std::int64_t addFrames(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_add_overflow(a, b, &result)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}
inline std::int64_t subtractFrames(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

}  // namespace tessaro::audio_engine::render::detail
