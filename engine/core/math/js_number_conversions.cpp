#include "engine/core/math/js_number_conversions.h"

#include <cmath>

namespace tessaro::audio_engine::jsmath {

float fround(double x) {
  constexpr double largestFloat = 3.4028234663852886e38;
  // The largest float plus half a unit in its last place: from here on the nearest float is infinity.
  constexpr double overflowBound = 3.4028235677973366e38;
  if (std::isfinite(x) && std::fabs(x) > largestFloat) {
    const float magnitude = std::fabs(x) < overflowBound ? std::numeric_limits<float>::max()
                                                         : std::numeric_limits<float>::infinity();
    return std::signbit(x) ? -magnitude : magnitude;
  }
  return static_cast<float>(x);
}

std::int64_t toUint32(double x) {
  if (!std::isfinite(x)) return 0;
  constexpr double twoTo32 = 4294967296.0;
  double wrapped = std::fmod(std::trunc(x), twoTo32);
  if (wrapped < 0) wrapped += twoTo32;
  return static_cast<std::int64_t>(wrapped);
}

}  // namespace tessaro::audio_engine::jsmath
