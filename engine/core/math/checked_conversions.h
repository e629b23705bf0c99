#pragma once
// Every conversion of a double to an integer that may meet NaN, an infinity or a value outside the
// target range goes through here, because a plain cast of such a value is undefined behaviour.
// Pick the one whose result the caller must reproduce:
// - jsmath::toInt32 and jsmath::toUint32: JavaScript's wrapping conversions, for arithmetic that
//   repeats the application's JavaScript;
// - int32FromDouble: the processor's truncating conversion, for values the application's native
//   code converted;
// - saturatingCast: clamps into the range, NaN as 0;
// - checkedCast: no value when the double does not fit, so the caller applies its fallback.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::core {

namespace detail {

// The lowest value of Int and the power of two just above its highest, both exact as doubles.
template <std::integral Int>
constexpr double lowestAsDouble() {
  return static_cast<double>(std::numeric_limits<Int>::min());
}
template <std::integral Int>
constexpr double pastHighestAsDouble() {
  return static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
}

}  // namespace detail

// Truncates toward zero; NaN and values outside the signed 32-bit range give the lowest value, as
// the processor's truncating conversion does.
inline std::int32_t int32FromDouble(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Truncates toward zero and clamps into Int's range; NaN gives 0.
template <std::integral Int>
Int saturatingCast(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated < detail::lowestAsDouble<Int>()) return std::numeric_limits<Int>::min();
  if (truncated >= detail::pastHighestAsDouble<Int>()) return std::numeric_limits<Int>::max();
  return static_cast<Int>(truncated);
}

// Truncates toward zero; no value for NaN, infinities and values whose truncation lies outside
// Int's range.
template <std::integral Int>
std::optional<Int> checkedCast(double value) {
  const double truncated = std::trunc(value);
  if (!(truncated >= detail::lowestAsDouble<Int>() && truncated < detail::pastHighestAsDouble<Int>())) {
    return std::nullopt;
  }
  return static_cast<Int>(truncated);
}

}  // namespace tessaro::audio_engine::core
