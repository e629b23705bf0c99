#pragma once
// The comparison that parameter smoothing, plug-in parameter updates and editor scaling share: two
// finite numbers are equal when they differ by at most the smallest normal number of their type or
// by at most the type's epsilon times the larger magnitude; a non-finite number equals only itself.
// JUCE's own approximatelyEqual of this version compares differently, hence a name of our own.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>

namespace tessaro {

template <std::floating_point T>
inline bool nearlyEqual(T a, T b) noexcept {
  if (!(std::isfinite(a) && std::isfinite(b))) return a == b;
  const T difference = std::abs(a - b);
  return difference <= std::numeric_limits<T>::min() ||
         difference <= std::numeric_limits<T>::epsilon() * std::max(std::abs(a), std::abs(b));
}

}  // namespace tessaro
