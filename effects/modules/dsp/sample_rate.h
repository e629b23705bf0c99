#pragma once
// The rate a module runs at when prepare is handed one it cannot use.
#include <cmath>

namespace tso {

inline constexpr double kFallbackSampleRate = 48000.0;

// 0, negative or non-finite rates would divide by zero or give NaN coefficients: 48000 instead.
inline double usableSampleRate(double rate) { return rate > 0.0 && std::isfinite(rate) ? rate : kFallbackSampleRate; }

}  // namespace tso
