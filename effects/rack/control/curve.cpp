/*
 * Shapes a value by clamping it to 0..1 and running it through the formula of the curve's kind; a
 * table is interpolated linearly between neighbouring points and is expected in ascending x.
 */
#include "effects/rack/control/curve.h"

#include <algorithm>
#include <cmath>

namespace tso {

namespace {

const float kExpRange = std::exp(4.0f) - 1.0f;

}  // namespace

float Curve::apply(float x) const {
  if (std::isnan(x)) return x;
  const float t = std::clamp(x, 0.0f, 1.0f);
  switch (kind) {
    case CurveKind::Exp:
      // The ends return exactly 0 and 1, free of rounding; in between, 0.5 gives 6.389 / 53.598,
      // about 0.119.
      if (t <= 0.0f) return 0.0f;
      if (t >= 1.0f) return 1.0f;
      return (std::exp(4.0f * t) - 1.0f) / kExpRange;
    case CurveKind::Log:
      if (t <= 0.0f) return 0.0f;
      if (t >= 1.0f) return 1.0f;
      return std::log(1.0f + t * kExpRange) / 4.0f;
    case CurveKind::SCurve:
      return (3.0f - 2.0f * t) * t * t;
    case CurveKind::Pow:
      return std::pow(t, std::max(exponent, 0.001f));
    case CurveKind::Table: {
      if (points.empty()) return t;
      if (t <= points.front().x) return points.front().y;
      for (std::size_t i = 1; i < points.size(); ++i) {
        const CurvePoint& a = points[i - 1];
        const CurvePoint& b = points[i];
        // The first point at or beyond t closes the segment, so where two points share an x, that
        // exact x takes the first one's y.
        if (b.x >= t) {
          const float f = b.x > a.x ? (t - a.x) / (b.x - a.x) : 1.0f;
          return a.y + (b.y - a.y) * f;
        }
      }
      return points.back().y;
    }
    case CurveKind::Lin:
    default:
      return t;
  }
}

float zoneNormalize(float x, float start, float end) {
  // The width keeps its sign, so a zone from 1 to 0 runs backwards: x = 0.25 gives 0.75.
  const float width = end - start;
  if (width == 0.0f) return x >= start ? 1.0f : 0.0f;
  return std::clamp((x - start) / width, 0.0f, 1.0f);
}

}  // namespace tso
