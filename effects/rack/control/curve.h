#pragma once
// The shaping curve of a mapping or a ramp modulator: a control or modulator value in 0..1 becomes
// the amount that moves the parameter.
#include <cstdint>
#include <vector>

namespace tso {

enum class CurveKind : std::int32_t { Lin = 0, Exp = 1, Log = 2, SCurve = 3, Pow = 4, Table = 5 };

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const CurvePoint&) const = default;
};

struct Curve {
  CurveKind kind = CurveKind::Lin;
  float exponent = 1.0f;
  std::vector<CurvePoint> points;

  // The input is clamped to 0..1 first; a NaN passes through unchanged.
  float apply(float x) const;
  bool operator==(const Curve&) const = default;
};

// (x - start) / (end - start) clamped to 0..1; a zone of zero width is a step at its start.
float zoneNormalize(float x, float start, float end);

}  // namespace tso
