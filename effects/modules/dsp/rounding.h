#pragma once
// Conversions of times and choice values to integers: nearest integer, halves away from zero.
#include <cmath>
#include <limits>

namespace tso {

// 0 for a non-finite value; values beyond the int range saturate.
inline int roundHalfAway(double x) {
  if (!std::isfinite(x)) return 0;
  const double r = std::round(x);
  if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(r);
}

// A choice parameter's stored float as its integer value, clamped to [lo, hi].
inline int choiceIndex(float value, int lo, int hi) {
  const int v = roundHalfAway(value);
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace tso
