/*
 * Reduces an order to the set of its directed neighbour pairs and measures another order against
 * that set.
 */
#include "harmonize-addon/engine/scoring/adjacency_set.h"

namespace tso::harmonize {

AdjacencySet adjacencySet(const std::vector<int>& order, std::int32_t groupCount) {
  AdjacencySet pairs;
  if (order.size() >= 2) pairs.reserve(order.size() - 1);
  // With 10 groups, 3 followed by 7 gives key 37 and the reverse gives 73, so direction counts.
  // Indices must stay below groupCount to keep keys distinct.
  for (std::size_t k = 1; k < order.size(); ++k) pairs.insert(adjacencyKey(order[k - 1], order[k], groupCount));
  return pairs;
}

double orderSimilarity(const std::vector<int>& order, const AdjacencySet& pairs, std::int32_t groupCount) {
  if (order.size() < 2) return 1.0;
  std::size_t shared = 0;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (pairs.count(adjacencyKey(order[k - 1], order[k], groupCount)) != 0) ++shared;
  }
  return static_cast<double>(shared) / static_cast<double>(order.size() - 1);
}

}  // namespace tso::harmonize
