/*
 * Supplies the target side and the measured side of the tempo-flow term. A shape code selects a
 * list of control points, a relative position is read from that list as a target, and real tempos
 * are scaled to the same 0..1 range so that the two can be subtracted.
 */
#include "harmonize-addon/engine/music/tempo_flow.h"

#include <algorithm>
#include <cmath>

#include "harmonize-addon/engine/settings_codes.h"

namespace tso::harmonize {

const std::vector<double>& tempoFlowCurve(std::int32_t tempoFlow) {
  // Static storage keeps the returned reference valid for the whole run, so a caller may hold on
  // to the address. Unknown codes fall through to this empty list.
  static const std::vector<double> none;
  static const std::vector<double> ascending = {0.0, 1.0};
  static const std::vector<double> riseAndSettle = {0.0, 0.5, 1.0, 0.5};
  static const std::vector<double> peak = {0.0, 1.0, 0.0};
  static const std::vector<double> crownDrop = {0.5, 1.0, 0.5, 0.0};
  static const std::vector<double> descending = {1.0, 0.0};
  switch (tempoFlow) {
    case tempo_flow::ascending: return ascending;
    case tempo_flow::riseAndSettle: return riseAndSettle;
    case tempo_flow::peak: return peak;
    case tempo_flow::crownDrop: return crownDrop;
    case tempo_flow::descending: return descending;
    default: return none;
  }
}

double sampleTempoCurve(const std::vector<double>& points, double x) {
  if (points.empty()) return 0.5;
  if (points.size() == 1) return points.front();
  const double t = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
  const double scaled = t * static_cast<double>(points.size() - 1);
  // The cap keeps i + 1 inside the list at x = 1: four points give scaled = 3, i = 2 and a
  // fraction of 1, hence the last point.
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(scaled)), points.size() - 2);
  return points[i] + (points[i + 1] - points[i]) * (scaled - static_cast<double>(i));
}

std::vector<double> normalizeTempos(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  const double min = *lowest;
  const double range = *highest - min;
  std::vector<double> normalized;
  normalized.reserve(values.size());
  for (const double value : values) normalized.push_back(range > 0.0 ? (value - min) / range : 0.5);
  return normalized;
}

}  // namespace tso::harmonize
