/*
 * Builds the blend weight in one pass and scales it in place; a length of zero or less gives an
 * empty vector.
 */
#include "stems/demucs/segment_weights.h"

#include <algorithm>
#include <cmath>

namespace tessaro::demucs {

std::vector<float> makeSegmentWeights(std::int64_t length, float power) {
  std::vector<float> weights(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0.0f);
  if (length == 1) {
    weights[0] = 1.0f;
    return weights;
  }
  // An odd length counts its middle as rising, and later entries mirror ones already written: 5
  // gives 1 2 3 2 1, 4 gives 1 2 2 1.
  const std::int64_t rising = (length + 1) / 2;
  for (std::int64_t i = 0; i < length; ++i) {
    weights[static_cast<std::size_t>(i)] =
        i < rising ? static_cast<float>(i + 1) : weights[static_cast<std::size_t>(length - 1 - i)];
  }
  const float peak = weights.empty() ? 0.0f : *std::max_element(weights.begin(), weights.end());
  if (peak > 1e-7f) {
    for (float& weight : weights) weight /= peak;
  }
  if (power != 1.0f) {
    for (float& weight : weights) weight = std::pow(weight, power);
  }
  return weights;
}

}  // namespace tessaro::demucs
