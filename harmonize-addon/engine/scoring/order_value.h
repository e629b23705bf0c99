#pragma once
#include <cstdint>
#include <vector>

#include "harmonize-addon/engine/music/key_shift_planner.h"
#include "harmonize-addon/engine/matrix.h"

namespace tso::harmonize {

// Read-only views of a scoring context that value orders of free groups.
struct OrderValueParams {
  const Matrix* transitions = nullptr;
  const Matrix* tempoDrops = nullptr;
  const Matrix* keyScores = nullptr;
  const std::vector<double>* tempoPositions = nullptr;
  const std::vector<double>* tempoCurve = nullptr;
  double tempoFlowWeight = 0.0;
  std::int32_t fixedFirst = -1;
  std::int32_t fixedLast = -1;
  const KeyShiftPlanner* keyShiftPlanner = nullptr;  // key parts come from planKeyShifts when present
};

// Value of an order of free groups with the fixed ends added: the transitions, the tempo-flow term and
// its descent extras, and with a planner the best key part that key shifts reach. Higher is better.
double orderValue(const OrderValueParams& params, const int* order, int n);

}  // namespace tso::harmonize
