#pragma once
// How alike two orders of free groups are: the share of directed adjacent pairs they have in common.
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tso::harmonize {

// Keys groupCount * previous + next of the adjacent pairs of an order.
using AdjacencySet = std::unordered_set<std::uint64_t>;

AdjacencySet adjacencySet(const std::vector<int>& order, std::int32_t groupCount);

// Share of the order's adjacent pairs that are in the set; 1 for orders of fewer than two entries.
double orderSimilarity(const std::vector<int>& order, const AdjacencySet& pairs, std::int32_t groupCount);

// The key of the pair previous -> next.
inline std::uint64_t adjacencyKey(int previous, int next, std::int32_t groupCount) {
  return static_cast<std::uint64_t>(groupCount) * static_cast<std::uint64_t>(previous) + static_cast<std::uint64_t>(next);
}

}  // namespace tso::harmonize
