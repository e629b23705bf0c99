#pragma once
// Number conversions and comparisons with JavaScript's results, where the C library's functions and
// the compiler's casts differ at the edges (ties, negative zero, NaN, infinities, values beyond the
// target range).
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaro::audio_engine::jsmath {

// Math.round: halves round upward, a negative value that rounds to zero gives -0, NaN and
// infinities come back unchanged.
inline double round(double x) {
  double rounded = std::floor(x);
  if (x - rounded >= 0.5) rounded += 1.0;
  if (rounded == 0.0 && std::signbit(x)) return -0.0;
  return rounded;
}

// Math.fround, which is also what storing into a Float32Array gives: the nearest float, ties to
// even; finite values beyond the float range become the largest float or infinity.
float fround(double x);

// Math.max of two values: NaN when either is NaN, +0 above -0.
inline double max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a > b) return a;
  if (b > a) return b;
  return std::signbit(a) ? b : a;
}

// Math.min of two values: NaN when either is NaN, -0 below +0.
inline double min(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a < b) return a;
  if (b < a) return b;
  return std::signbit(a) ? a : b;
}

// ToUint32: 0 for NaN and infinities, otherwise the value truncated toward zero and wrapped modulo
// 2^32 into [0, 4294967295].
std::int64_t toUint32(double x);

// ToInt32 (what `x | 0` gives): ToUint32 read as a signed 32-bit integer.
inline std::int32_t toInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<std::int32_t>(x);
  const std::int64_t wrapped = toUint32(x);
  return static_cast<std::int32_t>(wrapped >= 2147483648 ? wrapped - 4294967296 : wrapped);
}

}  // namespace tessaro::audio_engine::jsmath
