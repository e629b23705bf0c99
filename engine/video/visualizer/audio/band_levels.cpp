/*
 * Sums three ranges of the analysis's spectrum and divides each sum, and a smoothed copy of it, by
 * a slowly moving average, so a level near 1 means "as loud as usual". The bin ranges are fixed at
 * construction. The analysis is held by reference, so it must outlive this object and be updated
 * before the levels are.
 */
#include "engine/video/visualizer/audio/band_levels.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video::bc {

BandLevels::BandLevels(const AudioAnalysis& analysis) : analysis_(analysis) {
  const double binWidth = 44100.0 / 1024;
  const double edgesHz[] = {20, 320, 2800, 11025};
  std::array<std::int32_t, 4> edges{};
  for (std::size_t i = 0; i < 4; ++i) {
    // With bins about 43.07 Hz wide, 320 Hz gives round(7.43) - 1 = 6; 20 Hz gives -1, clamped to
    // 0. The bands become [0, 6), [6, 64) and [64, 255).
    const double bin = jsmath::round(edgesHz[i] / binWidth) - 1;
    edges[i] = core::saturatingCast<std::int32_t>(std::clamp(bin, 0.0, 511.0));
  }
  starts = {edges[0], edges[1], edges[2]};
  stops = {edges[1], edges[2], edges[3]};
}

void BandLevels::update(double fps, double frame) {
  double f = fps;
  if (!std::isfinite(f) || f < 15) f = 15;
  if (f > 144) f = 144;
  for (std::size_t b = 0; b < 3; ++b) {
    float sum = 0;
    for (auto i = starts[b]; i < stops[b]; ++i)
      sum = jsmath::fround(sum + analysis_.spectrum[static_cast<std::size_t>(i)]);
    immediate[b] = sum;
  }
  for (std::size_t b = 0; b < 3; ++b) {
    // The exponent makes smoothing independent of frame rate: at 60 fps each frame keeps 0.2^0.5,
    // so two frames keep 0.2.
    const double r = core::jsmath::pow(immediate[b] > average[b] ? 0.2 : 0.5, 30 / f);
    average[b] = jsmath::fround(average[b] * r + immediate[b] * (1 - r));
    const double r2 = core::jsmath::pow(frame < 50 ? 0.9 : 0.992, 30 / f);
    longAverage[b] = jsmath::fround(longAverage[b] * r2 + immediate[b] * (1 - r2));
    // Near silence the ratio would blow up, so the levels read as neutral.
    if (longAverage[b] < 0.001) {
      value[b] = 1;
      attack[b] = 1;
    } else {
      value[b] = jsmath::fround(static_cast<double>(immediate[b]) / longAverage[b]);
      attack[b] = jsmath::fround(static_cast<double>(average[b]) / longAverage[b]);
    }
  }
}

}  // namespace tessaro::audio_engine::video::bc
