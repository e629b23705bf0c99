/*
 * Forwards the elementary functions to fdlibm and settles the special cases of pow before fdlibm's
 * pow is reached.
 */
#include "engine/core/math/js_math.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/core/math/fdlibm.h"

namespace tessaro::audio_engine::core::jsmath {

double acos(double x) { return fdlibm::acos(x); }
double asin(double x) { return fdlibm::asin(x); }
double atan(double x) { return fdlibm::atan(x); }
double atan2(double y, double x) { return fdlibm::atan2(y, x); }
double cos(double x) { return fdlibm::cos(x); }
double sin(double x) { return fdlibm::sin(x); }
double tan(double x) { return fdlibm::tan(x); }
double exp(double x) { return fdlibm::exp(x); }
double expm1(double x) { return fdlibm::expm1(x); }
double log(double x) { return fdlibm::log(x); }
double log10(double x) { return fdlibm::log10(x); }

double pow(double base, double exponent) {
  if (std::isnan(exponent)) return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  // C's pow returns 1 for these pairs, so they must be caught before the general call.
  if (std::isinf(exponent) && (base == 1.0 || base == -1.0)) {
    return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  }
  if (std::isnan(base)) base = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  if (exponent == 2.0) return base * base;
  if (exponent == 0.5) {
    // Covers negative infinity too, for which sqrt would give NaN.
    if (std::isinf(base)) return INFINITY;
    // Adding +0.0 turns -0 into +0 and changes no other value; sqrt alone would return -0 for -0.
    return std::sqrt(base + 0.0);
  }
  return fdlibm::pow(base, exponent);
}

}  // namespace tessaro::audio_engine::core::jsmath
