/*
 * Reads a two-channel float source at fractional positions with a choice of interpolation kernels.
 * sampleAt serves one channel and fetches frames through frameAt, which checks each index;
 * sincPair does the work of kernel 2 for both channels in one pass and hands end positions back to
 * sampleAt. Positions are clamped against length, while frames bounds the memory that is read. The
 * view holds plain pointers and frees nothing, so the samples must outlive it.
 */
#include "engine/scratch/audio/source_view.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::scratch {
namespace {

// Taps lie less than 16 frames from the position, which makes at most 32 of them; sincPair sizes
// its table and arrays from this value.
constexpr int kSincHalfWidth = 16;

}  // namespace

double SourceView::frameAt(int channel, double index, double fallback) const {
  // The negated comparisons also catch NaN, which fails every ordered comparison. A fractional
  // index gives the fallback and is not rounded.
  if (!(index >= 0) || index != std::floor(index) || !(index < static_cast<double>(frames))) return fallback;
  const float* plane = channel == 0 ? left : right;
  return plane[static_cast<std::size_t>(index)];
}

double SourceView::sampleAt(int channel, double x, int kernel, double speed) const {
  const double last = length - 1;
  // NaN also takes this branch and reads frame 0.
  if (!(x > 0)) return frameAt(channel, 0, 0);
  // With a length of 0, last is -1, so a positive x asks for index -1 and gets the fallback 0.
  if (x >= last) return frameAt(channel, last, 0);
  const double i = std::floor(x);
  const double s = x - i;
  const double y0 = frameAt(channel, i, 0);
  const double y1 = frameAt(channel, i + 1, 0);
  if (kernel == 1) {
    // The outer neighbours are clamped to the first and last frame: at i = 0, ym is y0 itself.
    const double ym = frameAt(channel, jsmath::max(0, i - 1), y0);
    const double y2 = frameAt(channel, jsmath::min(last, i + 2), y1);
    // A Catmull-Rom cubic in Horner form: s = 0 gives y0 and s = 1 gives y1, so neighbouring
    // intervals meet.
    return y0 + s * (0.5 * (y1 - ym) + s * (ym - 2.5 * y0 + 2 * y1 - 0.5 * y2 + s * (0.5 * (y2 - ym) + 1.5 * (y0 - y1))));
  }
  if (kernel == 2) {
    // Above normal speed the sinc is stretched, which lowers its cutoff against aliasing: at speed
    // 2 or -2 its zeros lie 2 frames apart. The window stays 16 frames wide to each side.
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
    // Dividing by the sum of the weights keeps a constant signal constant, even near an end where
    // taps are missing. A sum close to 0 gives silence, not a huge quotient.
    return std::fabs(total) <= 1e-12 ? 0.0 : weighted / total;
  }
  if (kernel == 3) {
    // Speed 3.4 rounds to n = 3 and averages the six frames from i - 2 to i + 3; n = 1 falls
    // through to the linear read.
    const double n = std::clamp(jsmath::round(std::fabs(speed)), 1.0, 8.0);
    if (n > 1) {
      double sum = 0;
      int count = 0;
      for (double j = i - n + 1; j <= i + n; ++j) {
        // Frames past the ends are left out of the count too, so they do not pull the average
        // towards 0.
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
  // NaN leaves here as well, so the casts below see an x strictly between 0 and last.
  if (!(x > 0) || x >= last) {
    leftValue = sampleAt(0, x, 2, speed);
    rightValue = sampleAt(1, x, 2, speed);
    return;
  }
  const double i = std::floor(x);
  const double w = jsmath::max(1, std::fabs(speed));
  // The taps: the frames from i - 15 to i + 16 that lie within the source and within 16 of x.
  auto first = static_cast<std::int64_t>(std::max(i - (kSincHalfWidth - 1), 0.0));
  auto end = static_cast<std::int64_t>(std::min(i + kSincHalfWidth, static_cast<double>(frames) - 1));
  while (first <= end && !(std::fabs(static_cast<double>(first) - x) < kSincHalfWidth)) ++first;
  while (end >= first && !(std::fabs(static_cast<double>(end) - x) < kSincHalfWidth)) --end;
  const auto taps = static_cast<int>(end - first + 1);
  // length can exceed frames, so x may lie too far past the stored frames for a tap to remain.
  if (taps <= 0) {
    leftValue = rightValue = 0.0;
    return;
  }
  const double d0 = static_cast<double>(first) - x;
  // The window cos(pi d / 16) by angle addition from a table of cos and sin of k pi / 16; the
  // sinc's sin(pi d / w) by rotation, even and odd taps in two chains of step 2 pi / w. Both start
  // from the C library's sine and cosine (within an ulp of the JavaScript engine's): the kernel
  // stays far within 1e-6 of its formula.
  static const auto table = [] {
    std::array<std::pair<double, double>, 2 * kSincHalfWidth> t{};
    for (int k = 0; k < 2 * kSincHalfWidth; ++k) {
      t[static_cast<std::size_t>(k)] = {std::cos(std::numbers::pi * k / kSincHalfWidth),
                                        std::sin(std::numbers::pi * k / kSincHalfWidth)};
    }
    return t;
  }();
  const double windowAngle = std::numbers::pi * d0 / kSincHalfWidth;
  const double cosB = std::cos(windowAngle), sinB = std::sin(windowAngle);
  const double step = std::numbers::pi / w;
  const double cosStep = std::cos(step), sinStep = std::sin(step);
  // Double-angle identities: the sine and cosine of two steps, by which each chain moves on.
  const double cosStep2 = cosStep * cosStep - sinStep * sinStep, sinStep2 = 2 * sinStep * cosStep;
  const double angle = std::numbers::pi * d0 / w;
  double sinEven = std::sin(angle), cosEven = std::cos(angle);
  double sinOdd = sinEven * cosStep + cosEven * sinStep, cosOdd = cosEven * cosStep - sinEven * sinStep;
  std::array<double, 2 * kSincHalfWidth + 1> numerator;
  // Taps are written in pairs, so an odd count also fills the slot after the last tap: 31 taps
  // write slots 0 to 31.
  for (int k = 0; k < taps; k += 2) {
    numerator[static_cast<std::size_t>(k)] = sinEven;
    numerator[static_cast<std::size_t>(k + 1)] = sinOdd;
    const double nextEven = sinEven * cosStep2 + cosEven * sinStep2;
    cosEven = cosEven * cosStep2 - sinEven * sinStep2;
    sinEven = nextEven;
    const double nextOdd = sinOdd * cosStep2 + cosOdd * sinStep2;
    cosOdd = cosOdd * cosStep2 - sinOdd * sinStep2;
    sinOdd = nextOdd;
  }
  // 1 / (d0 + k) for every tap from one division (products forward, then back); the tap at x
  // itself, whose sinc is 1, is left out of the products.
  std::array<double, 2 * kSincHalfWidth> distance, reciprocal, prefix;
  double product = 1;
  for (int k = 0; k < taps; ++k) {
    const double d = d0 + k;
    // The tap at x has a distance of about 0, which would ruin the shared product, so 1 takes its
    // place.
    distance[static_cast<std::size_t>(k)] = std::fabs(d / w) < 1e-10 ? 1.0 : d;
    product *= distance[static_cast<std::size_t>(k)];
    prefix[static_cast<std::size_t>(k)] = product;
  }
  double inverse = 1 / product;
  // With distances 2 and 4 the product is 8 and inverse 1/8. Tap 1 gets 1/8 x 2 = 1/4, then
  // inverse becomes 1/8 x 4 = 1/2, the value for tap 0.
  for (int k = taps - 1; k > 0; --k) {
    reciprocal[static_cast<std::size_t>(k)] = inverse * prefix[static_cast<std::size_t>(k - 1)];
    inverse *= distance[static_cast<std::size_t>(k)];
  }
  reciprocal[0] = inverse;
  double weightedLeft = 0, weightedRight = 0, total = 0;
  // These reads bypass frameAt, so they depend on first and end having been clipped to the stored
  // frames above.
  const float* l = left + first;
  const float* r = right + first;
  for (int k = 0; k < taps; ++k) {
    const auto& [cosK, sinK] = table[static_cast<std::size_t>(k)];
    const double window = 0.5 + 0.5 * (cosB * cosK - sinB * sinK);
    const double u = (d0 + k) / w;
    // sin(pi u) / (pi u) = sin(pi u) x w / (pi d).
    const double sinc = std::fabs(u) < 1e-10
                            ? 1.0
                            : numerator[static_cast<std::size_t>(k)] * reciprocal[static_cast<std::size_t>(k)] *
                                  (w / std::numbers::pi);
    const double c = sinc * window / w;
    weightedLeft += c * l[k];
    weightedRight += c * r[k];
    total += c;
  }
  // The same threshold as in sampleAt, so both routes fall silent for the same reason.
  if (std::fabs(total) <= 1e-12) {
    leftValue = rightValue = 0.0;
    return;
  }
  leftValue = weightedLeft / total;
  rightValue = weightedRight / total;
}

}  // namespace tessaro::audio_engine::scratch
