#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tso::harmonize {

// One ordering found by the search; the main order comes first in a result list.
struct HarmonizeResult {
  std::vector<std::string> order;  // track ids in playing order
  std::string label = "best overall";
  std::vector<std::int32_t> keyShifts;  // one per entry of order
  double score = 0.0;
  std::int64_t combinationsTried = 0;
  std::int64_t orderingsRefined = 0;
  std::int64_t transitionsEvaluated = 0;
  double similarityToMain = 1.0;
};

}  // namespace tso::harmonize
