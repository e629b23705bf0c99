/*
 * Evaluates automation curves and the value formulas around them. A point lookup finds the segment
 * around a time, and a segment with skew or slope has its linear fraction passed through a power
 * curve whose knee comes from those two controls. The functions keep no state, and the arithmetic
 * goes through the jsmath helpers so that results match JavaScript's.
 */
#include "engine/automation/curves/automation_curves.h"

#include <array>
#include <cmath>
#include <limits>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::automation {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::array<double, 8> kBeatDivisions{0.03125, 0.0625, 0.125, 0.25, 0.5, 0.75, 1, 2};

// Infinity gives 0 here, not 1, just as NaN does.
double clamp01(double x) {
  if (!std::isfinite(x)) return 0;
  return jsmath::min(1, jsmath::max(0, x));
}

// The argument limited to -1..1; NaN and infinities count as 0.
double unitControl(double x) {
  if (!std::isfinite(x)) return 0;
  return jsmath::min(1, jsmath::max(-1, x));
}

bool bends(double x) { return x != 0 && !std::isnan(x); }

}  // namespace

// With points of value 0 and 1 both at time 2 ending the list, time 2 gives 1 when strict and 0
// otherwise. The search leaves from.time below to.time, so the division cannot be by zero. A NaN
// time passes each point and gives the last value.
double evaluatePoints(std::span<const model::AutomationPoint> points, double time, double fallback,
                      bool strict) {
  if (points.empty()) return fallback;
  std::size_t next = 0;
  while (next < points.size() && !(strict ? time < points[next].time : time <= points[next].time)) ++next;
  if (next == points.size()) return points.back().value;
  if (next == 0) return points.front().value;
  const model::AutomationPoint& from = points[next - 1];
  const model::AutomationPoint& to = points[next];
  double h = (time - from.time) / (to.time - from.time);
  // An unbent segment must skip the curve: zero skew and slope put the knee at (0.5, 0.5), where
  // the exponent is still 1.4 and a fraction of 0.25 would become about 0.19.
  if (bends(from.skew) || bends(from.slope)) {
    h = shapeFraction(h, skewToKneeX(from.skew), slopeToKneeY(from.slope));
  }
  const double value = (1 - h) * from.value + h * to.value;
  return jsmath::round(value * 1000000) / 1000000;
}

double skewToKneeX(double skew) { return clamp01(0.5 + 0.4 * unitControl(skew)); }

double slopeToKneeY(double slope) { return clamp01(0.5 - 0.25 * unitControl(slope)); }

double shapeFraction(double t, double kneeX, double kneeY) {
  t = clamp01(t);
  kneeX = clamp01(kneeX);
  kneeY = clamp01(kneeY);
  const double ex = jsmath::max(0.001, kneeX);
  const double ey = jsmath::max(0.001, kneeY);
  const double fx = jsmath::max(0.001, 1 - kneeX);
  const double fy = jsmath::max(0.001, 1 - kneeY);
  // The slope both pieces share at the knee, so they join without a corner. It is at least the
  // slope of the straight line on either side, which keeps both exponents at 1 or more. Knee (0.9,
  // 0.25) gives 7.5, with exponents 27 and 1.
  const double g = jsmath::max(jsmath::max(1.4, ey / ex), fy / fx);
  double y;
  if (t <= kneeX) {
    y = ey * core::jsmath::pow(clamp01(t / ex), jsmath::max(ex * g / ey, 1));
  } else {
    y = 1 - fy * core::jsmath::pow(clamp01((1 - t) / fx), jsmath::max(fx * g / fy, 1));
  }
  return clamp01(y);
}

double shapeProgress(double t, double skew, double slope) {
  return shapeFraction(clamp01(t), skewToKneeX(skew), slopeToKneeY(slope));
}

double divisionForIndex(double x) {
  const double index = jsmath::round(x);
  // Must come before the cast, as NaN passes both range tests.
  if (std::isnan(index)) return kNaN;
  if (index < 0) return kBeatDivisions.front();
  if (index > 7) return kBeatDivisions.back();
  return kBeatDivisions[static_cast<std::size_t>(index)];
}

// 0 dB and -20 dB at weight 0.5 mix to amplitude 0.55, about -5.2 dB.
double mixDecibels(double a, double weight, double b) {
  return 20 * core::jsmath::log10(core::jsmath::pow(10, a / 20) * weight +
                                  core::jsmath::pow(10, b / 20) * (1 - weight));
}

double swooshLevel(const detail::Params& params, double x) {
  double a = params.getOr("level", kNaN);
  const std::optional<double> type = params.get("type");
  // Both types push progress away from the middle, so the ends clamp to silence: type 1 sounds
  // between 0.25 and 0.75, type 2 between 0.375 and 0.625. The raised level makes up for the lower
  // ramp.
  if (type == 1.0) {
    if (x < 0.5) x = x - 0.25;
    if (x > 0.5) x = x + 0.25;
    a = a + 0.75;
  } else if (type == 2.0) {
    if (x < 0.5) {
      x = x - 0.375;
    } else if (x > 0.5) {
      x = x + 0.375;
    }
    a = a + 2;
  }
  const double p = jsmath::max(0, jsmath::min(1, x));
  const double u = p < 0.5 ? 2 * p * a : 2 * (1 - p) * a;
  return 0.75 * (1 - u) * core::jsmath::pow(u, 2) + 1.75 * core::jsmath::pow(u, 3);
}

}  // namespace tessaro::audio_engine::automation
