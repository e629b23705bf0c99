/*
 * Smooths an array by a weighted average: one pass builds the window and its total, a second
 * writes the averages to scratch so that they read unblurred neighbours, and a copy puts them
 * back.
 */
#include "engine/synth/shaders/blur_array.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "engine/core/math/js_math.h"

namespace tessaro::audio_engine::synth {

void blurArray(float* data, std::int32_t size, std::int32_t radius, BlurScratch& scratch) {
  // Unsigned arithmetic keeps the wrap defined: a radius of -1 gives -1 here and one of 2^30 gives
  // a negative count too, so both throw.
  const auto taps = static_cast<std::int32_t>(static_cast<std::uint32_t>(radius) * 2u + 1u);
  if (taps < 0) throw std::runtime_error("blurArray: negative size");
  // The window's formula divides 0 by 0 for a radius of 0: that blur is the identity.
  if (radius == 0 || size <= 0) return;
  radius = std::min(radius, 65536);
  std::vector<double>& weights = scratch.weights;
  std::vector<float>& result = scratch.result;
  weights.resize(static_cast<std::size_t>(2 * radius + 1));
  double total = 0.0;
  for (std::int32_t i = 0; i <= 2 * radius; ++i) {
    weights[i] = core::jsmath::cos(static_cast<double>(i - radius) / radius * std::numbers::pi) * 0.5 + 0.5;
    total += weights[i];
  }
  result.resize(static_cast<std::size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
    double sum = 0.0;
    const std::int32_t from = std::max(-radius, -i), to = std::min(radius, size - 1 - i);
    for (std::int32_t j = from; j <= to; ++j) {
      const float value = data[i + j];
      if (std::isnan(value) || value == 0.0f) continue;
      sum += weights[radius + j] * value;
    }
    // The divisor is the whole window's total even where the window is cut off, so values sink
    // near the ends: ones blurred with radius 2 give 1.5 / 2 = 0.75 at index 0.
    result[i] = static_cast<float>(sum / total);
  }
  std::copy_n(result.begin(), size, data);
}

}  // namespace tessaro::audio_engine::synth
