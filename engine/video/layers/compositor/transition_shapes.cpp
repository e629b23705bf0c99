/*
 * Computes the numbers behind the transitions and the vignette on the CPU, without GL calls. The
 * functions keep nothing between calls; the one state that moves on is the random state the caller
 * hands to glitchSlices. The slice and point lists are cleared and refilled, so a caller can reuse
 * their storage from frame to frame. The inner radius from vignetteRadii is the kind of value
 * vignetteHole takes.
 */
#include "engine/video/layers/compositor/transition_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

void glitchSlices(int height, double progress, std::uint32_t& randomState, std::vector<GlitchSlice>& slices) {
  slices.clear();
  const double amplitude = jsmath::round(core::jsmath::sin(progress * std::numbers::pi) * 100);
  const int n = core::saturatingCast<int>(jsmath::round(height / 20.0));
  // A height of 9 rounds to n = 0 and returns an empty list without touching the random state.
  if (n <= 0) return;
  // The shift peaks halfway: at progress 0.5 the amplitude is 100, A is 20 and low is -20, so
  // shifts run from -20 to just under 21 pixels.
  const double A = amplitude / 100 * 20;
  const double low = -std::abs(A);
  for (int i = 0; i < n; ++i) {
    // The first number is drawn even for slices that start below the picture, and the second only
    // for slices that pass the test, so the order of draws is part of the result. At progress 0.5
    // a slice passes when r1 exceeds 0.25, about three times in four.
    const double r1 = mulberry32(randomState);
    if (r1 > progress * progress) {
      const double r2 = mulberry32(randomState);
      const int top = i * n;
      const int rows = std::min((i + 1) * n, height - top);
      if (rows > 0) slices.push_back({low + r2 * (A - low + 1), top, rows});
    }
  }
}

void heartOutline(double width, double height, double progress, std::vector<std::array<double, 2>>& points) {
  namespace js = core::jsmath;
  points.clear();
  // The curve is 16 units wide on each side and 16 * 0.0625 is 1, so at progress 1 the heart's
  // half width equals half the canvas diagonal.
  const double scale = std::sqrt(width * width + height * height) * 0.5 * 0.0625 * progress;
  // Gives 126 points, the last near t = 6.25, just short of a full turn; the first point is not
  // repeated at the end.
  for (double t = 0; t <= 2 * std::numbers::pi; t += 0.05) {
    const double x = 16 * js::pow(js::sin(t), 3) * scale + width * 0.5;
    const double y =
        height * 0.5 - (13 * js::cos(t) - 5 * js::cos(2 * t) - 2 * js::cos(3 * t) - js::cos(4 * t)) * scale;
    points.push_back({x, y});
  }
}

VignetteRadii vignetteRadii(double level, double width, double height) {
  // A level that is not finite counts as silence. Level 0 gives an inner radius of 0.8 R and alpha
  // 0.25, level 1 gives 0.45 R and 0.7.
  const double L = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  const double R = std::sqrt(width * width + height * height) / 2;
  return {(0.8 + (0.45 - 0.8) * L) * R, R, 0.25 + (0.7 - 0.25) * L};
}

PixelBox vignetteHole(double inner, int width, int height) {
  // A pixel's distance from the centre is computed in floats: a pixel of margin keeps every pixel
  // of the box below the inner radius.
  const double reach = inner - 1;
  // Written as a negated comparison so that a NaN radius also yields the empty box.
  if (!(reach > 0) || width <= 0 || height <= 0) return {};
  // A square is the largest box in a circle; where the canvas is too low for it, the width takes
  // up the rest. For 1920 x 1080 and an inner radius of 881.16, halfHeight is 540 and halfWidth
  // about 695, so the box spans columns 265 to 1655.
  const double halfHeight = std::min(height / 2.0, reach / std::numbers::sqrt2);
  const double halfWidth = std::min(width / 2.0, std::sqrt(reach * reach - halfHeight * halfHeight));
  PixelBox box;
  box.left = std::clamp(static_cast<int>(std::ceil(width / 2.0 - halfWidth)), 0, width);
  box.right = std::clamp(static_cast<int>(std::floor(width / 2.0 + halfWidth)), box.left, width);
  box.bottom = std::clamp(static_cast<int>(std::ceil(height / 2.0 - halfHeight)), 0, height);
  box.top = std::clamp(static_cast<int>(std::floor(height / 2.0 + halfHeight)), box.bottom, height);
  if (box.left == box.right || box.bottom == box.top) return {};
  return box;
}

std::vector<std::uint8_t> makeNoiseTexels() {
  std::vector<std::uint8_t> texels(256 * 256 * 4);
  std::uint32_t state = 0xC0FFEE;
  for (std::size_t p = 0; p < 256 * 256; ++p) {
    // mulberry32 stays below 1, so the product's floor is at most 255 and fits the byte.
    for (std::size_t j = 0; j < 3; ++j)
      texels[4 * p + j] = static_cast<std::uint8_t>(std::floor(256 * mulberry32(state)));
    texels[4 * p + 3] = 255;
  }
  return texels;
}

}  // namespace tessaro::audio_engine::video
