/*
 * Reads a stereo source at fractional frame positions. Positions at or beyond either end hold the
 * edge frame, and those between are interpolated by the chosen kernel from whole frames. The
 * length member bounds positions while frames bounds access to the planes. sincPair computes
 * kernel 2 for both channels in one run over the taps, and hands the edges to sampleAt so that
 * both treat them alike.
 */
#include "engine/scratch/source_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/js_math.h"
#include "engine/core/js_number_conversions.h"

namespace tessaro::audio_engine::scratch {
namespace {

constexpr int kSincHalfWidth = 16;

}  // namespace

double SourceView::frameAt(int channel, double index, double fallback) const {
  // NaN fails the first test, and fractional or outside indices also get the fallback, so the cast
  // below sees a valid index.
  if (!(index >= 0) || index != std::floor(index) || !(index < static_cast<double>(frames))) return fallback;
  const float* plane = channel == 0 ? left : right;
  return plane[static_cast<std::size_t>(index)];
}

double SourceView::sampleAt(int channel, double x, int kernel, double speed) const {
  const double last = length - 1;
  if (!(x > 0)) return frameAt(channel, 0, 0);
  if (x >= last) return frameAt(channel, last, 0);
  const double i = std::floor(x);
  const double s = x - i;
  const double y0 = frameAt(channel, i, 0);
  const double y1 = frameAt(channel, i + 1, 0);
  // Cubic through four frames; near the ends a missing neighbour is replaced by the edge frame.
  if (kernel == 1) {
    const double ym = frameAt(channel, jsmath::max(0, i - 1), y0);
    const double y2 = frameAt(channel, jsmath::min(last, i + 2), y1);
    return y0 + s * (0.5 * (y1 - ym) + s * (ym - 2.5 * y0 + 2 * y1 - 0.5 * y2 + s * (0.5 * (y2 - ym) + 1.5 * (y0 - y1))));
  }
  if (kernel == 2) {
    // Above normal speed the sinc widens, lowering its cutoff to limit aliasing: at speed 2 its
    // zeros lie 2 frames apart. The window keeps its 16 frames per side.
    const double w = jsmath::max(1, std::fabs(speed));
    double weighted = 0, total = 0;
    for (double j = i - (kSincHalfWidth - 1); j <= i + kSincHalfWidth; ++j) {
      if (j < 0 || !(j < static_cast<double>(frames)) || !(std::fabs(j - x) < kSincHalfWidth)) continue;
      const double d = j - x;
      const double u = d / w;
      const double sinc = std::fabs(u) < 1e-10 ? 1.0 : core::jsmath::sin(std::numbers::pi * u) / (std::numbers::pi * u);
      const double window = 0.5 + 0.5 * core::jsmath::cos(std::numbers::pi * d / kSincHalfWidth);
      const double c = sinc * window / w;
      weighted += c * frameAt(channel, j, 0);
      total += c;
    }
    // Dividing by the weight sum keeps a constant source constant even where taps are missing at
    // an edge.
    return std::fabs(total) <= 1e-12 ? 0.0 : weighted / total;
  }
  if (kernel == 3) {
    // A speed of 3.2 gives n = 3 and averages the six frames i - 2 to i + 3, fewer near the ends.
    // A rounded speed of 1 falls through to linear.
    const double n = std::clamp(jsmath::round(std::fabs(speed)), 1.0, 8.0);
    if (n > 1) {
      double sum = 0;
      int count = 0;
      for (double j = i - n + 1; j <= i + n; ++j) {
        if (j < 0 || j > last) continue;
        sum += frameAt(channel, j, 0);
        ++count;
      }
      return count == 0 ? 0.0 : sum / count;
    }
  }
  return y0 + s * (y1 - y0);
}

void SourceView::sincPair(double x, double speed, double& leftValue, double& rightValue) const {
  const double last = length - 1;
  if (!(x > 0) || x >= last) {
    leftValue = sampleAt(0, x, 2, speed);
    rightValue = sampleAt(1, x, 2, speed);
    return;
  }
  const double i = std::floor(x);
  const double w = jsmath::max(1, std::fabs(speed));
  // The first tap inside the kernel and the frames.
  double j = std::max(i - (kSincHalfWidth - 1), 0.0);
  while (j <= i + kSincHalfWidth && !(std::fabs(j - x) < kSincHalfWidth)) ++j;
  // With j starting at 0 or above, this cap lets the loop index the planes directly without
  // frameAt.
  const double end = std::min(i + kSincHalfWidth, static_cast<double>(frames) - 1);
  // sin(pi u) and cos(pi d / 16) advance by fixed angles from tap to tap.
  const double sincStep = std::numbers::pi / w;
  const double windowStep = std::numbers::pi / kSincHalfWidth;
  // Sine and cosine are computed once for the first tap, then advanced by the angle-sum formulas
  // instead of calling them per tap.
  double sinA = core::jsmath::sin(std::numbers::pi * (j - x) / w), cosA = core::jsmath::cos(std::numbers::pi * (j - x) / w);
  const double sinStepA = core::jsmath::sin(sincStep), cosStepA = core::jsmath::cos(sincStep);
  double sinB = core::jsmath::sin(std::numbers::pi * (j - x) / kSincHalfWidth);
  double cosB = core::jsmath::cos(std::numbers::pi * (j - x) / kSincHalfWidth);
  const double sinStepB = core::jsmath::sin(windowStep), cosStepB = core::jsmath::cos(windowStep);
  double weightedLeft = 0, weightedRight = 0, total = 0;
  for (; j <= end && std::fabs(j - x) < kSincHalfWidth; ++j) {
    const double u = (j - x) / w;
    const double sinc = std::fabs(u) < 1e-10 ? 1.0 : sinA / (std::numbers::pi * u);
    const double c = sinc * (0.5 + 0.5 * cosB) / w;
    const auto at = static_cast<std::size_t>(j);
    weightedLeft += c * left[at];
    weightedRight += c * right[at];
    total += c;
    // The new sine waits in a temporary because the cosine update still needs the old one.
    const double nextSinA = sinA * cosStepA + cosA * sinStepA;
    cosA = cosA * cosStepA - sinA * sinStepA;
    sinA = nextSinA;
    const double nextSinB = sinB * cosStepB + cosB * sinStepB;
    cosB = cosB * cosStepB - sinB * sinStepB;
    sinB = nextSinB;
  }
  if (std::fabs(total) <= 1e-12) {
    leftValue = rightValue = 0.0;
    return;
  }
  leftValue = weightedLeft / total;
  rightValue = weightedRight / total;
}

}  // namespace tessaro::audio_engine::scratch
