/*
 * Wraps modulo 2^32 in floating point before casting, so the cast meets only values that fit: -1
 * becomes 4294967295.
 */
#include "engine/core/js_number_conversions.h"

#include <cmath>

namespace tessaro::audio_engine::jsmath {

std::int64_t toUint32(double x) {
  if (!std::isfinite(x)) return 0;
  constexpr double twoTo32 = 4294967296.0;
  double wrapped = std::fmod(std::trunc(x), twoTo32);
  if (wrapped < 0) wrapped += twoTo32;
  return static_cast<std::int64_t>(wrapped);
}

}  // namespace tessaro::audio_engine::jsmath
