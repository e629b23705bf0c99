#pragma once
// Conversions of the stretch code's frame positions and ratios to integers, without undefined
// behaviour for NaN or values beyond the range.
#include <cmath>
#include <cstdint>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::stretch {

// Rounded half away from zero (as lround); 0 when NaN or outside the 32-bit range.
inline std::int32_t roundedInt32(double value) {
  return core::checkedCast<std::int32_t>(std::round(value)).value_or(0);
}

// Truncated toward zero and clamped into the 32-bit range; NaN gives 0.
inline std::int32_t clampedInt32(double value) { return core::saturatingCast<std::int32_t>(value); }

// An int64 count clamped into the 32-bit range.
inline std::int32_t clampedInt32(std::int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace tessaro::audio_engine::stretch
