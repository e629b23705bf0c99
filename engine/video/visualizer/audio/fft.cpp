/*
 * Runs an in-place radix-2 transform over tables that the constructor fills once. Input is loaded
 * in bit-reversed order, ten butterfly stages combine it, and the first 512 magnitudes are
 * weighted by the equalizer table. transform() keeps its work arrays on the stack and changes no
 * member.
 */
#include "engine/video/visualizer/audio/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video::bc {

Fft::Fft() {
  for (std::size_t i = 0; i < kSamplesOut; ++i) {
    // Bin 0 has share 1 and log 0, so its output is always zero; the weight rises to about 0.125
    // at bin 511.
    const double share = (1.0 / 512) * static_cast<double>(512 - i);
    equalize_[i] = jsmath::fround(-0.02 * core::jsmath::log(share));
  }
  for (std::size_t i = 0; i < kSize; ++i) bitReverse_[i] = static_cast<std::uint16_t>(i);
  std::size_t j = 0;
  for (std::size_t i = 0; i < kSize; ++i) {
    // Swapping only while i < j exchanges each pair once; index 1 pairs with 512.
    if (i < j) std::swap(bitReverse_[i], bitReverse_[j]);
    std::size_t m = kSize / 2;
    while (m >= 1 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  std::size_t stage = 0;
  for (std::size_t d = 2; d <= kSize; d *= 2, ++stage) {
    const double theta = -2 * std::numbers::pi / static_cast<double>(d);
    cos_[stage] = jsmath::fround(core::jsmath::cos(theta));
    sin_[stage] = jsmath::fround(core::jsmath::sin(theta));
  }
}

std::array<float, Fft::kSamplesOut> Fft::transform(std::span<const std::int8_t> input) const {
  std::array<float, kSize> real{};
  std::array<float, kSize> imag{};
  for (std::size_t i = 0; i < kSize; ++i) {
    const std::size_t from = bitReverse_[i];
    real[i] = from < kSamplesIn && from < input.size() ? static_cast<float>(input[from]) : 0.0f;
  }
  std::size_t stage = 0;
  for (std::size_t d = 2; d <= kSize; d *= 2, ++stage) {
    const double c = cos_[stage];
    const double s = sin_[stage];
    double wr = 1;
    double wi = 0;
    for (std::size_t m = 0; m < d / 2; ++m) {
      for (std::size_t i = m; i < kSize; i += d) {
        const std::size_t k = i + d / 2;
        const double tr = wr * real[k] - wi * imag[k];
        const double ti = wr * imag[k] + wi * real[k];
        // tr and ti already hold the old k values, and slot k is written before slot i because
        // both need the old slot i.
        real[k] = jsmath::fround(real[i] - tr);
        imag[k] = jsmath::fround(imag[i] - ti);
        real[i] = jsmath::fround(real[i] + tr);
        imag[i] = jsmath::fround(imag[i] + ti);
      }
      // wi still needs the old wr, hence the temporary. The twiddle stays in double while the
      // samples are rounded to float.
      const double nextWr = wr * c - wi * s;
      wi = wr * s + wi * c;
      wr = nextWr;
    }
  }
  std::array<float, kSamplesOut> out{};
  for (std::size_t i = 0; i < kSamplesOut; ++i) {
    const double re = real[i];
    const double im = imag[i];
    out[i] = jsmath::fround(equalize_[i] * std::sqrt(re * re + im * im));
  }
  return out;
}

}  // namespace tessaro::audio_engine::video::bc
