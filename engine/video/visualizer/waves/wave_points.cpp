/*
 * Doubles the density of a line of points by inserting a curved midpoint between neighbours, with
 * array access through two bounds-checked helpers that also absorb the odd indices a strange count
 * produces.
 */
#include "engine/video/visualizer/waves/wave_points.h"

#include <limits>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video::bc {

double readFloatAt(const std::vector<float>& array, double index) {
  if (!jsmath::isIndexBelow(index, array.size())) return std::numeric_limits<double>::quiet_NaN();
  return array[static_cast<std::size_t>(index)];
}

void writeFloatAt(std::vector<float>& array, double index, double value) {
  if (!jsmath::isIndexBelow(index, array.size())) return;
  array[static_cast<std::size_t>(index)] = jsmath::fround(value);
}

void smoothWavePoints(const std::vector<float>& input, std::vector<float>& output, double count, bool smoothZ,
                      const std::vector<float>* inputColors, std::vector<float>* outputColors) {
  // With count 1 the loop is skipped and the single point copied; with count 0 the closing writes
  // fall on negative indices and are dropped.
  const double last = count - 1;
  const auto in = [&](double point, int axis) { return readFloatAt(input, point * 3 + axis); };
  const auto copyColor = [&](double to, double from) {
    if (!inputColors || !outputColors) return;
    for (int c = 0; c < 4; ++c) writeFloatAt(*outputColors, to * 4 + c, readFloatAt(*inputColors, from * 4 + c));
  };
  for (double g = 0; g < last; ++g) {
    const double prev = jsmath::max(g - 1, 0);
    const double next = g + 1;
    const double next2 = jsmath::min(last, g + 2);
    for (int axis = 0; axis < 3; ++axis) writeFloatAt(output, (2 * g) * 3 + axis, in(g, axis));
    for (int axis = 0; axis < 3; ++axis) {
      double value = 0;
      if (axis < 2 || smoothZ) {
        // The weights sum to 1, so flat stretches stay flat. Neighbours 0, 0, 1, 1 give 0.5, while
        // 0, 1, 1, 0 give 1.15, past both ends of the pair.
        value = (in(g, axis) * 1.15 - in(prev, axis) * 0.15 + in(next, axis) * 1.15 - in(next2, axis) * 0.15) * 0.5;
      }
      writeFloatAt(output, (2 * g + 1) * 3 + axis, value);
    }
    copyColor(2 * g, g);
    // The inserted point takes the colour of the point before it, unblended.
    copyColor(2 * g + 1, g);
  }
  for (int axis = 0; axis < 3; ++axis) writeFloatAt(output, (2 * last) * 3 + axis, in(last, axis));
  copyColor(2 * last, last);
}

}  // namespace tessaro::audio_engine::video::bc
