#pragma once
// The visualizer's spectrum transform: 1024 signed time-domain bytes in, 512 equalised magnitudes
// out, computed with the number rules of the application's JavaScript (float stores, fdlibm).
#include <array>
#include <cstdint>
#include <span>

namespace tessaro::audio_engine::video::bc {

class Fft {
 public:
  static constexpr std::size_t kSamplesIn = 1024;
  static constexpr std::size_t kSamplesOut = 512;
  static constexpr std::size_t kSize = 2 * kSamplesOut;
  static constexpr std::size_t kStages = 10;

  Fft();
  // Bytes past the input's end count as 0.
  std::array<float, kSamplesOut> transform(std::span<const std::int8_t> input) const;

  const std::array<float, kSamplesOut>& equalizeTable() const { return equalize_; }

 private:
  std::array<float, kSamplesOut> equalize_{};
  std::array<std::uint16_t, kSize> bitReverse_{};
  std::array<float, kStages> cos_{};
  std::array<float, kStages> sin_{};
};

}  // namespace tessaro::audio_engine::video::bc
