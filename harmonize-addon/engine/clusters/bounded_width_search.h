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

// The candidate list of a node, best first. It may be built on first use: a crate of thousands of
// tracks has millions of candidates, and a search within a time limit looks at few of the lists.
using CandidateSource = std::function<const std::vector<Candidate>&(int node)>;

// Depth-first construction of complete paths over the candidate lists (one list per node, best first):
// in pass w each node follows at most w - 1 candidates not yet on the path, for w = 1 .. 6, from every
// start in turn, until the passes end, the budget is spent or shouldStop says so.
void boundedWidthSearch(const std::vector<int>& starts, const std::vector<std::vector<Candidate>>& candidates,
                        const WidthSearchOptions& options, const PathVisitor& visitor);

// The same over lists that `candidatesOf` hands out for the nodes 0 .. nodeCount - 1, the longest of
// which has `longestList` entries.
void boundedWidthSearch(const std::vector<int>& starts, std::size_t nodeCount, std::size_t longestList,
                        const CandidateSource& candidatesOf, const WidthSearchOptions& options,
                        const PathVisitor& visitor);

}  // namespace tso::harmonize
