/*
 * Converts samples into canvas points, points into the float list that is uploaded as line
 * instances, and supplies the blur weights for the shadow. The caller owns the history and the
 * vectors; the vectors are cleared and refilled on each call, so their storage can be reused.
 */
#include "engine/video/layers/overlay/waveform_line.h"

#include <cmath>
#include <limits>

namespace tessaro::audio_engine::video {

// Both channels share one history, the right one starting at slot left.size(). With 3000 samples
// each, the right channel gets slots 3000 to 4095 and its other samples make no points.
void waveformPoints(std::array<float, kWaveformHistory>& history, std::span<const float> left,
                    std::span<const float> right, int width, int height, std::vector<WaveformPoint>& leftPoints,
                    std::vector<WaveformPoint>& rightPoints) {
  leftPoints.clear();
  rightPoints.clear();
  const double W = width;
  const double H = height;
  auto smoothed = [&](std::size_t index, float sample) {
    // NaN marks a sample without a slot; append then drops its point.
    if (index >= kWaveformHistory) return std::numeric_limits<double>::quiet_NaN();
    // The stored value is itself smoothed, so old frames fade by 0.3 each time: a steady sample of
    // 1 settles near 1.43, about 71 pixels below the middle.
    const double value = history[index] * 0.3 + sample;
    history[index] = static_cast<float>(value);
    return value;
  };
  auto append = [](std::vector<WaveformPoint>& points, double x, double y) {
    if (std::isfinite(x) && std::isfinite(y)) points.push_back({x, y});
  };
  const std::size_t nL = left.size();
  for (std::size_t i = 0; i < nL; ++i) {
    const double v = smoothed(i, left[i]);
    append(leftPoints, double(i) / double(nL) * W * 0.5, v * 50 + H * 0.5);
  }
  const std::size_t nR = right.size();
  for (std::size_t i = 0; i < nR; ++i) {
    const double v = smoothed(nL + i, right[i]);
    append(rightPoints, double(i) / double(nR) * W * 0.5 + W * 0.5, v * 50 + H * 0.5);
  }
}

void toPolyline(const std::vector<WaveformPoint>& points, std::vector<float>& polyline) {
  polyline.clear();
  const WaveformPoint* last = nullptr;
  for (const WaveformPoint& point : points) {
    // Compares with the last point kept; two equal neighbours would give a segment without a
    // direction.
    if (last != nullptr && *last == point) continue;
    const int copies = last == nullptr ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      polyline.push_back(static_cast<float>(point[0]));
      polyline.push_back(static_cast<float>(point[1]));
    }
    last = &point;
  }
  // A single distinct point yields two entries, or 4 floats, and is dropped here.
  if (polyline.size() < 3 * 2) polyline.clear();
}

std::array<float, 12> gaussianWeights() {
  std::array<double, 12> raw{};
  double sum = 0;
  for (int i = 0; i < 12; ++i) {
    raw[i] = std::exp(-double(i * i) / 24.5);
    // Each weight but the middle one serves two taps, so it counts twice; the middle weight ends
    // up near 0.114.
    sum += i == 0 ? raw[i] : 2 * raw[i];
  }
  std::array<float, 12> weights{};
  for (int i = 0; i < 12; ++i) weights[i] = static_cast<float>(raw[i] / sum);
  return weights;
}

}  // namespace tessaro::audio_engine::video
