/*
 * Gives each mesh vertex a slope and offset so that its mix climbs from 0 to 1 within a short band
 * of the progress. Each pattern yields a value v per vertex, stored as slope (band + 1) / band and
 * offset (v - 1) / band. With band 0.25 the slope is 5: v = 1 is fully mixed at progress 0.2,
 * while v = 0 starts at 0.8 and finishes at 1. The constructor sizes both vectors once, and
 * regenerate overwrites them in place.
 */
#include "engine/video/visualizer/renderer/blend_pattern.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/next_random.h"

namespace tessaro::audio_engine::video::bc {

BlendPattern::BlendPattern(const RendererSizes& sizes, std::uint32_t* randomState)
    : randomState_(randomState),
      width_(sizes.meshWidth),
      height_(sizes.meshHeight),
      aspectx_(sizes.aspectx),
      aspecty_(sizes.aspecty) {
  const auto count = static_cast<std::size_t>((width_ + 1) * (height_ + 1));
  slope.assign(count, 0.0f);
  offset.assign(count, 0.0f);
  regenerate();
}

double BlendPattern::random() { return nextRandom(*randomState_); }

void BlendPattern::regenerate() {
  const double w = width_;
  const double h = height_;
  const auto kind = static_cast<int>(std::floor(random() * 3)) + 1;
  if (kind == 1) {
    const double theta = random() * 6.28;
    const double c = core::jsmath::cos(theta);
    const double s = core::jsmath::sin(theta);
    const double band = random() * 0.2 + 0.1;
    const double inv = 1 / band;
    for (int y = 0; y <= height_; ++y) {
      for (int x = 0; x <= width_; ++x) {
        const auto i = static_cast<std::size_t>(y * (width_ + 1) + x);
        const double front = ((x / w) * aspectx_ - 0.5) * c + ((y / h) * aspecty_ - 0.5) * s + 0.5;
        slope[i] = jsmath::fround((band + 1) * inv);
        // Dividing by the square root of 2 fits the diagonal into 0..1: with both aspects 1 and a
        // 45 degree front, the far corner has front 1.207 and ends at v = 1.
        offset[i] = jsmath::fround(((front - 0.5) / 1.4142135623730951 + 0.5) * inv - inv);
      }
    }
  } else if (kind == 2) {
    const double bandDraw = random();
    // subdivide interpolates between corners, so these four must be set before it runs.
    at(0, 0) = jsmath::fround(random());
    at(width_, 0) = jsmath::fround(random());
    at(0, height_) = jsmath::fround(random());
    at(width_, height_) = jsmath::fround(random());
    subdivide(0, width_, 0, height_, 0.25);
    const auto [lo, hi] = std::minmax_element(offset.begin(), offset.end());
    // Copied out because lo and hi point into offset, which the loop below overwrites.
    const double low = *lo;
    const double high = *hi;
    const double band = bandDraw * 0.13 + 0.12;
    const double inv = 1 / band;
    for (std::size_t i = 0; i < offset.size(); ++i) {
      slope[i] = jsmath::fround((band + 1) * inv);
      offset[i] = jsmath::fround((offset[i] - low) * (1 / (high - low)) * inv - inv);
    }
  } else {
    const double first = random() * 0.14;
    const double band = first + 0.02 + random() * 0.34;
    const double inv = 1 / band;
    const auto flip = std::floor(random() * 2);
    for (int y = 0; y <= height_; ++y) {
      for (int x = 0; x <= width_; ++x) {
        const auto i = static_cast<std::size_t>(y * (width_ + 1) + x);
        const double dx = (x / w - 0.5) * aspectx_;
        const double dy = (y / h - 0.5) * aspecty_;
        double d = std::sqrt(dx * dx + dy * dy) * 1.41421;
        // Unflipped, the centre has v = 0 and turns last; with flip 0 it has v = 1 and the circle
        // grows outwards.
        if (flip == 0) d = 1 - d;
        slope[i] = jsmath::fround((band + 1) * inv);
        offset[i] = jsmath::fround(d * inv - inv);
      }
    }
  }
}

// Midpoint displacement: edge midpoints and centre get the mean of their neighbours plus noise
// that halves at each level. Three quarters recurse; the loop carries on with the fourth.
void BlendPattern::subdivide(int x0, int x1, int y0, int y1, double amplitude) {
  for (;;) {
    const int my = (y0 + y1) / 2;
    const int mx = (x0 + x1) / 2;
    const double tl = at(x0, y0);
    const double tr = at(x1, y0);
    const double bl = at(x0, y1);
    const double br = at(x1, y1);
    if (y1 - y0 > 1) {
      // Only the outermost cells write their left or top edge. Elsewhere the neighbour handled
      // earlier has already set it as its right or bottom edge, and a second draw would break the
      // seam.
      if (x0 == 0) at(0, my) = jsmath::fround((random() * 2 - 1) * amplitude * aspecty_ + (bl + tl) * 0.5);
      at(x1, my) = jsmath::fround((random() * 2 - 1) * amplitude * aspecty_ + (br + tr) * 0.5);
    }
    if (x1 - x0 > 1) {
      if (y0 == 0) at(mx, 0) = jsmath::fround((random() * 2 - 1) * amplitude * aspectx_ + (tr + tl) * 0.5);
      at(mx, y1) = jsmath::fround((random() * 2 - 1) * amplitude * aspectx_ + (br + bl) * 0.5);
    }
    if (y1 - y0 < 2 || x1 - x0 < 2) return;
    const double mean = (static_cast<double>(at(mx, y1)) + at(mx, y0) + at(x0, my) + at(x1, my)) * 0.25;
    at(mx, my) = jsmath::fround(mean + (random() * 2 - 1) * amplitude);
    amplitude *= 0.5;
    subdivide(x0, mx, y0, my, amplitude);
    subdivide(mx, x1, y0, my, amplitude);
    subdivide(x0, mx, my, y1, amplitude);
    x0 = mx;
    y0 = my;
  }
}

}  // namespace tessaro::audio_engine::video::bc
