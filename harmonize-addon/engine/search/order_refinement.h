#pragma once
// Local search over orders of group indices: first-improvement hill climbing, and the kicks that move
// an order out of a local optimum.
#include <cstdint>
#include <functional>
#include <vector>

namespace tso::harmonize {

// Value of an order of n group indices; higher is better.
using OrderValueFunction = std::function<double(const int* order, int n)>;
// Called once per outer step of each refinement pass; may be empty.
using RefinementTick = std::function<void()>;

// Improves the order in place by swaps, reversals and moves of segments of one to three entries until
// no move helps or the steady-clock deadline (milliseconds) passes; returns the value of the order as
// left.
double refineOrder(std::vector<int>& order, const OrderValueFunction& value, double deadlineMs,
                   const RefinementTick& tick);

// A seeded kick: a double-bridge move from 8 entries on, a full shuffle below.
void perturbOrder(std::vector<int>& order, std::uint64_t seed);

// A seeded Fisher-Yates shuffle.
void shuffleOrder(std::vector<int>& order, std::uint64_t seed);

}  // namespace tso::harmonize
