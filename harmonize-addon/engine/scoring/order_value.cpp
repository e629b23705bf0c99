#include "harmonize-addon/engine/scoring/order_value.h"

#include <algorithm>

#include "harmonize-addon/engine/music/key_relation.h"
#include "harmonize-addon/engine/music/tempo_flow.h"

namespace tso::harmonize {

double orderValue(const OrderValueParams& params, const int* order, int n) {
  const int count = n + (params.fixedFirst >= 0 ? 1 : 0) + (params.fixedLast >= 0 ? 1 : 0);
  if (count == 0) return 0.0;
  const double spacing = static_cast<double>(std::max(count - 1, 1));
  const std::vector<double>& curve = *params.tempoCurve;
  const bool flow = params.tempoFlowWeight > 0.0 && !curve.empty();
  const Matrix& transitions = *params.transitions;
  const Matrix& keyScores = *params.keyScores;
  const Matrix& tempoDrops = *params.tempoDrops;
  const std::vector<double>& positions = *params.tempoPositions;
  const bool planned = params.keyShiftPlanner != nullptr;
  // The planner's key table holds the same scores for known keys; reading it instead of the matrix
  // saves a second random read per transition on crates whose matrices leave the caches. A group
  // named twice in a row is the exception: the matrices hold 0 there, the table its own key score.
  const auto plannedKeyScore = [&](std::uint64_t from, std::uint64_t to) {
    const KeyShiftPlanner& planner = *params.keyShiftPlanner;
    const std::int32_t last = planner.lastKeys[from];
    const std::int32_t first = planner.firstKeys[to];
    if (from != to && isKnownKey(last) && isKnownKey(first)) {
      return planner.keyTable[static_cast<std::size_t>(last)][static_cast<std::size_t>(first)];
    }
    return keyScores(from, to);
  };

  double total = 0.0;
  int previous = -1;
  double previousTarget = 0.0;
  int position = 0;
  const auto visit = [&](int group) {
    const double target = flow ? sampleTempoCurve(curve, static_cast<double>(position) / spacing) : 0.0;
    if (previous >= 0) {
      const auto p = static_cast<std::uint64_t>(previous);
      const auto g = static_cast<std::uint64_t>(group);
      total += planned ? transitions(p, g) - plannedKeyScore(p, g) : transitions(p, g);
      if (flow && previousTarget > target) total += tempoDrops(p, g);
    }
    if (flow) {
      const double offset = positions[static_cast<std::size_t>(group)] - target;
      total += params.tempoFlowWeight * (1.0 - offset * offset);
    }
    previous = group;
    previousTarget = target;
    ++position;
  };
  if (params.fixedFirst >= 0) visit(params.fixedFirst);
  for (int i = 0; i < n; ++i) visit(order[i]);
  if (params.fixedLast >= 0) visit(params.fixedLast);

  if (planned) {
    thread_local std::vector<int> fullOrder;
    fullOrder.clear();
    if (params.fixedFirst >= 0) fullOrder.push_back(params.fixedFirst);
    fullOrder.insert(fullOrder.end(), order, order + n);
    if (params.fixedLast >= 0) fullOrder.push_back(params.fixedLast);
    total += planKeyShifts(*params.keyShiftPlanner, fullOrder, nullptr);
  }
  return total;
}

}  // namespace tso::harmonize
