#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tso::harmonize {

struct ProgressReport {
  double progress = 0.0;  // share of the time budget used, 0 to 1
  std::int64_t mixesMade = 0;
  std::int64_t orderingsRefined = 0;
  std::int64_t transitionsEvaluated = 0;
  std::vector<std::string> order;  // an order found so far; may be empty
};

// Receives the reports of a search on the thread that called it; may be empty.
using ProgressFunction = std::function<void(const ProgressReport&)>;

}  // namespace tso::harmonize
