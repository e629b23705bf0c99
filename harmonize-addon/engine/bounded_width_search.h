#pragma once
#include <functional>
#include <limits>
#include <vector>

namespace tso::harmonize {

// One possible successor of a node, with the value of the move.
struct Candidate {
  int from = 0;
  int to = 0;
  double value = 0.0;
};

struct WidthSearchOptions {
  double timeBudgetMs = std::numeric_limits<double>::infinity();
  std::function<void()> onRevisit;        // a candidate skipped because it is already on the path
  std::function<void()> onThousandSteps;  // every thousand visited nodes
  std::function<bool()> shouldStop;
};

// Receives every complete path.
using PathVisitor = std::function<void(const int* path, int length)>;

// Depth-first construction of complete paths over the candidate lists (one list per node, best first):
// in pass w each node follows at most w - 1 candidates not yet on the path, for w = 1 .. 6, from every
// start in turn, until the passes end, the budget is spent or shouldStop says so.
void boundedWidthSearch(const std::vector<int>& starts, const std::vector<std::vector<Candidate>>& candidates,
                        const WidthSearchOptions& options, const PathVisitor& visitor);

}  // namespace tso::harmonize
