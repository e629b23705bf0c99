#pragma once
#include <cstdint>
#include <vector>

#include "harmonize-addon/engine/scoring/transition_mark.h"

namespace tso::harmonize {

// How a given order fares under the search's model.
struct OrderScore {
  double transitionSum = 0.0;
  double total = 0.0;
  std::int32_t keyClashes = 0;
  std::int32_t rawKeyClashes = 0;
  std::int32_t jumps = 0;
  std::vector<std::int32_t> keyShifts;  // one per track of the order
  std::vector<TransitionMark> marks;    // one per track of the order; the first is all false
};

}  // namespace tso::harmonize
