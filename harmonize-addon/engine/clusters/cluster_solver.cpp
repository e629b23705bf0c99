/*
 * Orders a cluster by scoring each ordered pair of groups and searching for the path with the
 * highest sum of neighbouring scores. The fixed neighbours join the members as the first and last
 * node, take part in the search like the others, and are cut off again at the end. The search
 * reports through callbacks, which update the counters and progress in the shared state and keep
 * the best path seen so far.
 */
#include "harmonize-addon/engine/clusters/cluster_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "harmonize-addon/engine/clusters/bounded_width_search.h"
#include "harmonize-addon/engine/matrix.h"

namespace tso::harmonize {
namespace {

// Order matters: the path 2, 0, 1 is worth scores(2, 0) + scores(0, 1). Paths of fewer than two
// nodes are worth 0.
double pathValue(const Matrix& scores, const int* path, int length) {
  double value = 0.0;
  for (int k = 1; k < length; ++k) {
    value += scores(static_cast<std::uint64_t>(path[k - 1]), static_cast<std::uint64_t>(path[k]));
  }
  return value;
}

// NaN compares false with everything, which would break the ordering std::stable_sort requires. As
// minus infinity it sorts to the end.
double descendingKey(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

}  // namespace

ClusterSolver::ClusterSolver(HarmonizeV2State& state, std::vector<const TrackGroup*> members,
                             const TrackGroup* previous, const TrackGroup* next)
    : state_(state), members_(std::move(members)), previous_(previous), next_(next) {}

std::vector<const TrackGroup*> ClusterSolver::solve(double timeBudgetMs) {
  std::vector<const TrackGroup*> nodes;
  // The position is relied on below: a previous group is always node 0 and a next group always
  // node count - 1.
  if (previous_ != nullptr) nodes.push_back(previous_);
  nodes.insert(nodes.end(), members_.begin(), members_.end());
  if (next_ != nullptr) nodes.push_back(next_);
  const auto count = static_cast<int>(nodes.size());
  const auto size = static_cast<std::uint64_t>(count);

  Matrix scores(size, size);
  for (std::uint64_t i = 0; i < size; ++i) {
    // Both directions are scored because a comparator may rate a move from i to j differently from
    // j to i.
    for (std::uint64_t j = 0; j < size; ++j) {
      double sum = 0.0;
      for (const auto& comparator : state_.comparators) sum += comparator->compare(*nodes[i], *nodes[j]);
      scores(i, j) = sum;
    }
  }
  std::vector<std::vector<Candidate>> candidates(size);
  for (std::uint64_t i = 0; i < size; ++i) {
    auto& list = candidates[i];
    list.reserve(size);
    for (std::uint64_t j = 0; j < size; ++j) {
      if (i != j) list.push_back(Candidate{static_cast<int>(i), static_cast<int>(j), scores(i, j)});
    }
    // Stability keeps candidates of equal value in node order, so ties resolve the same way each
    // time.
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
      return descendingKey(a.value) > descendingKey(b.value);
    });
  }

  state_.mixesMade += static_cast<std::int64_t>(count) * count;
  state_.reportProgress(true);

  // The incoming order is the result to beat. It already has the fixed groups at its ends, so it
  // is a valid answer even when the budget runs out before a path is complete.
  std::vector<int> bestOrder(size);
  for (int node = 0; node < count; ++node) bestOrder[static_cast<std::size_t>(node)] = node;
  double bestValue = pathValue(scores, bestOrder.data(), count);

  WidthSearchOptions options;
  options.timeBudgetMs = timeBudgetMs;
  options.onRevisit = [this] { ++state_.mixesMade; };
  options.onThousandSteps = [this] { state_.reportProgress(false); };
  const bool hasPrevious = previous_ != nullptr;
  const bool hasNext = next_ != nullptr;
  // A copy is needed: the visitor overwrites bestOrder while the search is still iterating over
  // the starts.
  const std::vector<int> starts = bestOrder;
  boundedWidthSearch(starts, candidates, options, [&](const int* path, int length) {
    // Counted before the tests on the ends, so paths rejected there are included in the totals.
    ++state_.mixesMade;
    ++state_.orderingsRefined;
    state_.transitionsEvaluated += std::max(length - 1, 0);
    state_.reportProgress(false);
    if (hasPrevious && (length == 0 || path[0] != 0)) return;
    if (hasNext && (length == 0 || path[length - 1] != count - 1)) return;
    const double value = pathValue(scores, path, length);
    // The strict comparison keeps the earlier order on a tie and never accepts a NaN value.
    if (value > bestValue) {
      bestOrder.assign(path, path + length);
      bestValue = value;
    }
  });
  state_.reportProgress(true);

  // Drops the fixed groups, which the caller places itself: with both present among 5 nodes,
  // positions 1 to 3 remain.
  const std::size_t first = hasPrevious ? 1 : 0;
  const std::size_t end = bestOrder.size() - (hasNext ? 1 : 0);
  std::vector<const TrackGroup*> ordered;
  for (std::size_t k = first; k < end; ++k) ordered.push_back(nodes[static_cast<std::size_t>(bestOrder[k])]);
  return ordered;
}

}  // namespace tso::harmonize
