#pragma once
// Interpolation helpers shared by the Vesk extractors: a quantile of sorted values and the
// Catmull-Rom value of a series between its samples.
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace Vesk {

// The value at fraction x of n values sorted ascending, interpolated linearly between neighbours:
// 0 for no values, the first value for one value or x <= 0 (or x not a number).
template <typename T>
double valueAtFraction(const T* values, std::size_t n, double x) {
  if (n == 0) return 0.0;
  if (n == 1 || !(x > 0.0)) return static_cast<double>(values[0]);
  const double pos = static_cast<double>(n - 1) * (x < 1.0 ? x : 1.0);
  std::size_t i = static_cast<std::size_t>(pos);
  if (i > n - 2) i = n - 2;
  const double low = static_cast<double>(values[i]);
  return low + (pos - static_cast<double>(i)) * (static_cast<double>(values[i + 1]) - low);
}

// The Catmull-Rom value of n samples at position x. Indices below 0 mirror to their absolute
// value; 0 when x < -1, when fewer than 4 samples exist or when the sample two places after
// floor(x) lies past the end (also for x not a number).
template <typename T>
double cubicSample(const T* values, std::size_t n, double x) {
  if (n < 4 || !(x >= -1.0)) return 0.0;
  const double whole = std::floor(x);
  if (whole + 2.0 >= static_cast<double>(n)) return 0.0;
  const long i = static_cast<long>(whole);
  const double t = x - whole;
  const double p0 = values[std::labs(i - 1)];
  const double p1 = values[std::labs(i)];
  const double p2 = values[i + 1];
  const double p3 = values[i + 2];
  return p1 + 0.5 * t * (p2 - p0) + t * t * (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) +
         t * t * t * (1.5 * (p1 - p2) + 0.5 * (p3 - p0));
}

}  // namespace Vesk
