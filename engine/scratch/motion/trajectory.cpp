/*
 * Evaluates a motion curve over time: position by cubic spline, gain by an eased envelope, and
 * muting by short ramps. splineCurvatures has to run before positionAt, and again whenever the
 * points or startSlope change, because its result is passed in and not cached. Before the first
 * and after the last point, position and envelope hold their end values. Point times must strictly
 * ascend, since the interval widths are divisors and the lookups rely on order.
 */
#include "engine/scratch/motion/trajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::scratch {
namespace {

// For t strictly between the first and the last time: the first i with t <= time(i + 1).
template <typename Pairs>
std::size_t intervalOf(const Pairs& pairs, double t) {
  // Starting at the second element keeps the result at 0 or more after the subtraction. With times
  // 0, 1 and 2, t = 1 gives interval 0 and t = 1.5 gives interval 1.
  const auto found = std::lower_bound(pairs.begin() + 1, pairs.end(), t,
                                      [](const std::pair<double, double>& p, double value) { return p.first < value; });
  return static_cast<std::size_t>(found - pairs.begin()) - 1;
}

constexpr double kMuteRamp = 0.0015;

}  // namespace

std::size_t Trajectory::peakIndex() const {
  std::size_t peak = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // The strict comparison keeps the earliest of equal peaks. Without points the result is 0,
    // which is then no valid index.
    if (points[i].second > points[peak].second) peak = i;
  }
  return peak;
}

std::vector<double> splineCurvatures(const Trajectory& trajectory) {
  const std::vector<std::pair<double, double>>& p = trajectory.points;
  const std::size_t n = p.size();
  std::vector<double> m(n, 0.0);
  if (n < 2) return m;
  std::vector<double> h(n - 1), s(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = p[i + 1].first - p[i].first;
    s[i] = (p[i + 1].second - p[i].second) / h[i];
  }
  // Brings the speed to the unit of the chord slopes, milliseconds of source per second: 0.625
  // becomes 625.
  const double g = trajectory.startSlope ? *trajectory.startSlope * 1000 : s[0];
  std::vector<double> lower(n, 0.0), diag(n, 0.0), upper(n, 0.0), rhs(n, 0.0);
  // The first row fixes the slope at the first point to g; when g is the chord's own slope, the
  // right side is 0.
  diag[0] = 2 * h[0];
  upper[0] = h[0];
  rhs[0] = 6 * (s[0] - g);
  // Each inner row makes the slopes of the two neighbouring pieces agree at their shared point.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    lower[i] = h[i - 1];
    diag[i] = 2 * (h[i - 1] + h[i]);
    upper[i] = h[i];
    rhs[i] = 6 * (s[i] - s[i - 1]);
  }
  lower[n - 1] = h[n - 2];
  diag[n - 1] = 2 * h[n - 2];
  rhs[n - 1] = 0;
  // Elimination down the three diagonals, then substitution back up. No pivoting is needed: with
  // ascending times each diagonal entry outweighs its neighbours in the row.
  for (std::size_t j = 1; j < n; ++j) {
    const double w = lower[j] / diag[j - 1];
    diag[j] -= w * upper[j - 1];
    rhs[j] -= w * rhs[j - 1];
  }
  m[n - 1] = rhs[n - 1] / diag[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
  return m;
}

double Trajectory::positionAt(double t, const std::vector<double>& curvatures) const {
  // The search runs only strictly inside the points, as intervalOf requires; at or beyond the ends
  // the other overload returns before it uses the hint.
  std::size_t hint = 0;
  if (points.size() >= 2 && t > points.front().first && t < points.back().first) hint = intervalOf(points, t);
  return positionAt(t, curvatures, hint);
}

double Trajectory::positionAt(double t, const std::vector<double>& curvatures, std::size_t& hint) const {
  if (points.empty()) return 0.0;
  if (t <= points.front().first) return points.front().second;
  if (t >= points.back().first) return points.back().second;
  // The first i with t <= time(i + 1): below it every later time is passed, at it none is.
  std::size_t i = std::min(hint, points.size() - 2);
  while (i > 0 && t <= points[i].first) --i;
  while (!(t <= points[i + 1].first)) ++i;
  hint = i;
  const double h = points[i + 1].first - points[i].first;
  const double s = (t - points[i].first) / h;
  const double r = 1 - s;
  // Both cubic terms vanish at s = 0 and s = 1, so the curve passes through the points whatever
  // the curvatures are.
  return (r * r * r - r) * curvatures[i] * h * h / 6 + (s * s * s - s) * curvatures[i + 1] * h * h / 6 +
         s * points[i + 1].second + r * points[i].second;
}

double Trajectory::envelopeAt(double t) const {
  if (envelope.empty()) return 1.0;
  if (t <= envelope.front().first) return envelope.front().second;
  if (t >= envelope.back().first) return envelope.back().second;
  const std::size_t j = intervalOf(envelope, t);
  const auto& [t0, g0] = envelope[j];
  const auto& [t1, g1] = envelope[j + 1];
  // The cosine eases in and out, with zero slope at each point; halfway between gains 0.25 and 0.3
  // it gives 0.275.
  return g0 + (g1 - g0) * (1 - core::jsmath::cos(std::numbers::pi * (t - t0) / (t1 - t0))) / 2;
}

double Trajectory::muteAt(double t) const {
  if (mutes.empty()) return 1.0;
  // The spans are ascending and apart, so the nearest one starts after t or is the one before it.
  const auto next = std::upper_bound(mutes.begin(), mutes.end(), t,
                                     [](double value, const std::pair<double, double>& span) { return value < span.first; });
  double d = std::numeric_limits<double>::infinity();
  // The distance to a span is negative inside it and positive outside. For a span from 1.0 to 1.2,
  // t = 1.1 gives -0.1 and so 0, while t = 1.2006 gives 0.0006 and a gain of 0.4.
  if (next != mutes.end()) d = std::min(d, jsmath::max(next->first - t, t - next->second));
  if (next != mutes.begin()) d = std::min(d, jsmath::max((next - 1)->first - t, t - (next - 1)->second));
  if (!(d > 0)) return 0.0;
  return std::min(1.0, d / kMuteRamp);
}

}  // namespace tessaro::audio_engine::scratch
