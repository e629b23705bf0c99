#pragma once
// Access to the two 32-bit halves of a double, as the fdlibm algorithms are stated in them.
#include <bit>
#include <cstdint>

namespace tessaro::audio_engine::core::fdlibm {

constexpr double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr std::int32_t highWord(double x) {
  return static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
}

constexpr std::uint32_t lowWord(double x) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x));
}

constexpr double fromWords(std::int32_t high, std::uint32_t low) {
  return std::bit_cast<double>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}

constexpr double withHighWord(double x, std::int32_t high) { return fromWords(high, lowWord(x)); }

constexpr double withLowWord(double x, std::uint32_t low) { return fromWords(highWord(x), low); }

}  // namespace tessaro::audio_engine::core::fdlibm
