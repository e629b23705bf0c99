/*
 * Turns two channels of spectrum values into polygons and strokes in canvas pixels, with y
 * pointing down and no GL calls. build empties both lists, reduces the channels to bins and passes
 * control to one of three layouts, which hand their shapes to addPolygon or pushStroke; those drop
 * what cannot be drawn. The public settings fields are inputs and must be filled in before build
 * runs.
 */
#include "engine/video/layers/overlay/spectrum_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_math.h"

namespace tessaro::audio_engine::video {

// An input no longer than count comes back whole and unclamped, so callers must use the result's
// size, not count. Otherwise, 1024 values with count 20, start 6 and margin 80 give a step of 938
// / 20 = 46 and read indices 6, 52 and so on up to 880.
std::vector<float> sampleBins(std::span<const float> values, std::size_t count, std::size_t start, std::size_t margin,
                              bool clampNegatives) {
  const std::size_t d = values.size();
  if (count >= d) return std::vector<float>(values.begin(), values.end());
  std::vector<float> bins(count, 0.0f);
  // Keeps the unsigned subtraction below from wrapping; such a short input yields zeros.
  if (d < start + margin) return bins;
  std::size_t step = (d - start - margin) / count;
  // With 960 bins wanted from 1024 values the division gives 0, which would read one sample over
  // and over. Step 1 fills 938 bins and leaves the last 22 at zero.
  if (step < 2) step = 1;
  std::size_t k = 0;
  for (std::size_t index = start; index < d - margin && k < count; index += step, ++k) {
    const float value = values[index];
    bins[k] = clampNegatives && value < 0 ? 0.0f : value;
  }
  return bins;
}

// Each channel is linear in x and rounded: 0 gives (81, 40, 137), 0.5 gives (160, 88, 91) and 1
// gives (238, 135, 45).
std::array<std::uint8_t, 3> spectrumColor(double x) {
  auto channel = [](double value) {
    return static_cast<std::uint8_t>(core::saturatingCast<int>(std::clamp(std::round(value), 0.0, 255.0)));
  };
  return {channel(81 + 157 * x), channel(40 + 95 * x), channel(137 - 92 * x)};
}

void pushStroke(std::vector<SpectrumStroke>& strokes, double x0, double y0, double x1, double y1, double width) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  strokes.push_back({x0, y0, x1, y1, width});
}

// Removes non-finite points and repeated neighbours, so a four-point candidate may end as a
// triangle or as nothing. A bar of height 30 whose neighbour is 0 loses one corner and becomes a
// triangle; a zero bar beside a zero bar shrinks to two points and is dropped.
void SpectrumGeometry::addPolygon(std::initializer_list<std::array<double, 2>> candidates,
                                  std::array<std::uint8_t, 3> colour) {
  std::vector<std::array<double, 2>> taken;
  for (const auto& point : candidates) {
    if (!std::isfinite(point[0]) || !std::isfinite(point[1])) continue;
    if (!taken.empty() && taken.back() == point) continue;
    if (taken.size() < 5) taken.push_back(point);
  }
  if (taken.size() >= 2 && taken.back() == taken.front()) taken.pop_back();
  if (taken.size() < 3 || taken.size() > 4) return;
  double area = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const auto& a = taken[i];
    const auto& b = taken[(i + 1) % taken.size()];
    area += a[0] * b[1] - b[0] * a[1];
  }
  // This is twice the signed area, so the winding does not matter. The negated comparison also
  // rejects NaN.
  if (!(std::abs(area) > 1e-9)) return;
  SpectrumPolygon polygon;
  polygon.corners = static_cast<int>(taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) polygon.points[i] = taken[i];
  polygon.colour = colour;
  polygons.push_back(polygon);
}

void SpectrumGeometry::build(std::span<const float> left, std::span<const float> right) {
  polygons.clear();
  strokes.clear();
  if (mode.empty()) return;
  const bool centred = position == "center" || position == "round";
  const bool separate = mode == "seperate";
  // Outside separate mode each channel gets half the width in bins, so 1280 pixels ask for 640 +
  // 640 bars, about one per column.
  const std::size_t n = separate ? (centred ? 10 : 20) : static_cast<std::size_t>(width / 2);
  const auto leftBins = sampleBins(left, n, 6, 80, separate);
  const auto rightBins = sampleBins(right, n, 6, 80, separate);
  if (!centred) {
    bottomBars(leftBins, rightBins, separate);
    return;
  }
  // The side of the centre square: 360 for a landscape height of 720, and smaller by 1.4 in
  // portrait.
  const double length = height * 0.5 / (portrait ? 1.4 : 1);
  if (position == "center") {
    const double lift = width == 1280 ? 6 : width == 1920 ? 4 : width == 3840 ? -1 : 0;
    centreBars(leftBins, rightBins, separate, length, width * 0.5 - length * 0.5, height * 0.2 - lift);
  } else {
    // The ring takes the raw channels because it picks its own 200 bins; it draws polygons even in
    // separate mode.
    ring(left, right, length * 0.5);
  }
}

void SpectrumGeometry::bottomBars(const std::vector<float>& left, const std::vector<float>& right, bool separate) {
  // The left channel is reversed so that the first bins of both channels meet in the middle.
  std::vector<float> values(left.rbegin(), left.rend());
  values.insert(values.end(), right.begin(), right.end());
  const std::size_t count = values.size();
  if (count == 0) return;
  const double W = width;
  const double H = height;
  const double w = W / 960;
  const double B = 4 * w;
  const double C = (W - 2 * B) / double(count);
  const double v = W * 0.02;
  // Lifts the bars off the bottom edge for a non-empty position, except "top" without global text.
  // At 1280 x 720 the lift is 120 + 51.2 = 171.2 pixels.
  const double raise = !position.empty() && (position != "top" || hasGlobalText) ? H / 6 + 2 * v : 0;
  double x = B;
  for (std::size_t j = 0; j < count; ++j) {
    const double h = values[j] * 30.0;
    double next = j + 1 < count ? values[j + 1] * 30.0 : h;
    // Where the channels meet, the last left bar leans to the average of both sides: heights 60
    // and 30 give 45.
    if (j + 1 == left.size() && !right.empty()) next = (right[0] * 30.0 + h) * 0.5;
    const double top = H - h - raise;
    const double bottom = top + h;
    if (separate) {
      // A silent bin gives a stroke of zero length, which the stroke shader still shows as a round
      // dot.
      pushStroke(strokes, x + C / 2, top - 20 * w, x + C / 2, bottom - 20 * w, 15 * w);
    } else {
      // Whole-pixel edges plus one make neighbours overlap, so no gaps show: x 5.33 and C 0.99
      // cover 5 to 7, and the next bar starts at 6.
      addPolygon({{std::floor(x), H - next - raise}, {std::floor(x), bottom}, {std::floor(x + C) + 1, bottom},
                  {std::floor(x + C) + 1, top}},
                 spectrumColor(x / W));
    }
    x += C;
  }
}

// Left bars grow leftward from startX and right bars rightward from startX + length, both running
// down from topY. In separate mode the columns move outward by the stroke width f and each stroke
// is f longer than its value, so silence stays visible.
void SpectrumGeometry::centreBars(const std::vector<float>& left, const std::vector<float>& right, bool separate,
                                  double length, double startX, double topY) {
  std::vector<float> values(left);
  values.insert(values.end(), right.begin(), right.end());
  const std::size_t n = left.size();
  if (n == 0) return;
  const double e = length / double(n);
  const double f = width / 960.0 * 15;
  const double g = separate ? f : 0;
  double x = startX - g;
  double y = topY;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double h = values[i] * 30.0;
    double next = values[i];
    // A zero or NaN neighbour is ignored and the bar keeps a straight end instead of tapering.
    if (i + 1 < values.size() && values[i + 1] != 0 && !std::isnan(values[i + 1])) next = values[i + 1];
    next *= 30;
    if (i + 1 == n) next = h;
    if (i == n) {
      x = startX + length + g;
      y = topY;
    }
    const double direction = i < n ? -1 : 1;
    if (separate) {
      pushStroke(strokes, x, y + e / 2, x + direction * (h + f), y + e / 2, f);
    } else {
      addPolygon({{x, y}, {x + direction * h, y}, {x + direction * next, y - e}, {x, y - e}},
                 spectrumColor(double(i % n) / double(n)));
    }
    y += e;
  }
}

void SpectrumGeometry::ring(std::span<const float> left, std::span<const float> right, double radius) {
  const auto leftBins = sampleBins(left, 200, 6, 80, false);
  const auto rightBins = sampleBins(right, 200, 6, 80, false);
  std::vector<double> values(leftBins.rbegin(), leftBins.rend());
  values.insert(values.end(), rightBins.begin(), rightBins.end());
  const std::size_t count = values.size();
  if (count == 0) return;
  const double W = width;
  const double H = height;
  const double cx = W * 0.5;
  const double cy = H * 0.5 - 28 - (W - 720) * 0.025 + (portrait ? -0.1 * H : 0);
  const double N = double(count);
  // With 400 values, bar 0 starts at step 100, the bottom of the ring since y points down, and bar
  // 200 at step 300, the top.
  auto angle = [&](std::size_t j) { return std::fmod(double(j) + N * 0.25, N - 1) * 2 * std::numbers::pi / N; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t j = 0; j < count; ++j) {
    const double a0 = angle(j);
    const double a1 = angle(j + 1);
    const double v0 = values[j] * 10 + radius;
    // The last value has no neighbour; NaN makes addPolygon drop that corner, which leaves a
    // triangle.
    const double v1 = (j + 1 < count ? values[j + 1] : nan) * 10 + radius;
    const double c0 = core::jsmath::cos(a0), s0 = core::jsmath::sin(a0);
    const double c1 = core::jsmath::cos(a1), s1 = core::jsmath::sin(a1);
    addPolygon({{cx + radius * c0, cy + radius * s0},
                {cx + v0 * c0, cy + v0 * s0},
                {cx + v1 * c1, cy + v1 * s1},
                {cx + radius * c1, cy + radius * s1}},
               spectrumColor(std::abs((double(j) / N - 0.5) * 2)));
  }
}

}  // namespace tessaro::audio_engine::video
