#pragma once
// The A-weighting magnitude response at f Hz, without its gain offset.
#include <cmath>

inline double aWeighting(double f) {
  const double f2 = f * f;
  return 1.4884e8 * f2 * f2 / (std::sqrt((f2 + 544496.41) * (f2 + 11599.29)) * (f2 + 424.36) * (f2 + 1.4884e8));
}
