#pragma once
// Tempo-flow shapes: control points spread evenly over an order and joined linearly.
#include <cstdint>
#include <vector>

namespace tso::harmonize {

// The shared control points of a tempo-flow code; an empty list for no shape.
const std::vector<double>& tempoFlowCurve(std::int32_t tempoFlow);

// The curve's target at relative position x (clamped to 0..1, NaN as 0); 0.5 without points.
double sampleTempoCurve(const std::vector<double>& points, double x);

// Scales the values to 0..1 between their minimum and maximum; all 0.5 when they are all equal.
std::vector<double> normalizeTempos(const std::vector<double>& values);

}  // namespace tso::harmonize
