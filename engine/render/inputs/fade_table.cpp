/*
 * Evaluates a half cosine in double precision and narrows each value to float only when it is
 * stored.
 */
#include "engine/render/inputs/fade_table.h"

#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::render {

std::vector<float> makeFadeTable(double sampleRate) {
  // The count as the application's `Math.round(rate * 0.012) >>> 0`, read as a signed number.
  const std::int32_t n = jsmath::toInt32(jsmath::round(sampleRate * 0.012));
  // At 44100 Hz the product 529.2 rounds to 529; a rate of -44100 gives -529 and must leave here,
  // before the cast to an unsigned size.
  if (n <= 0) return {};
  std::vector<float> fade(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    fade[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 * core::jsmath::cos(std::numbers::pi * i / n) + 0.5);
  }
  return fade;
}

}  // namespace tessaro::audio_engine::render
