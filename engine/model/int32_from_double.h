#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaro::audio_engine::model {

// Truncates toward zero; NaN and values outside the signed 32-bit range give the lowest value, as
// the processor's truncating conversion does.
inline std::int32_t int32FromDouble(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tessaro::audio_engine::model
