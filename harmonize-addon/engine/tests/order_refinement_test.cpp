#include "harmonize-addon/engine/search/order_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "harmonize-addon/engine/search/monotonic_clock.h"

namespace tso::harmonize {
namespace {

std::vector<int> iota(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// Counts valuations and ticks around a value function.
struct CountingValue {
  OrderValueFunction function() {
    return [this](const int* order, int n) {
      ++valuations;
      return inner ? inner(order, n) : 0.0;
    };
  }
  RefinementTick tick() {
    return [this] { ++ticks; };
  }
  OrderValueFunction inner;
  int valuations = 0;
  int ticks = 0;
};

// Rewards every entry that sits at its own index, so the identity is the only optimum.
double placedEntries(const int* order, int n) {
  double placed = 0;
  for (int i = 0; i < n; ++i) placed += order[i] == i ? 1 : 0;
  return placed;
}

const double noDeadline = 1e300;

TEST(RefineOrder, ShortOrdersAreValuedOnceEvenPastTheDeadline) {
  for (const int n : {0, 1}) {
    CountingValue counting;
    std::vector<int> order = iota(n);
    EXPECT_EQ(refineOrder(order, counting.function(), 0.0, counting.tick()), 0.0);
    EXPECT_EQ(counting.valuations, 1);
    EXPECT_EQ(counting.ticks, 0);
  }
}

// One outer step of a pass values up to n orders; for a large crate with key-shift planning that is far
// longer than the search may overshoot its limit, so the deadline must end a pass within a few
// valuations, in each of the three neighbourhoods.
TEST(RefineOrder, ADeadlinePassingInsideAPassEndsItWithinAFewValuations) {
  constexpr int n = 40;
  constexpr int swapValuations = n * (n - 1) / 2;
  constexpr int reversalValuations = n * (n - 1) / 2;
  const struct {
    const char* pass;
    int deadlineAtValuation;
  } cases[] = {{"swap", 1 + 10}, {"reversal", 1 + swapValuations + 10},
               {"segment move", 1 + swapValuations + reversalValuations + 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    const double deadline = monotonicNowMs() + 20.0;
    int valuations = 0;
    int valuationsAfterDeadline = 0;
    // A constant value, so no move is taken; at the chosen valuation the deadline is waited out.
    const OrderValueFunction value = [&](const int*, int) {
      ++valuations;
      if (valuations == c.deadlineAtValuation) {
        while (monotonicNowMs() < deadline) {
        }
      } else if (valuations > c.deadlineAtValuation) {
        ++valuationsAfterDeadline;
      }
      return 0.0;
    };
    std::vector<int> order = iota(n);
    refineOrder(order, value, deadline, {});
    EXPECT_GE(valuations, c.deadlineAtValuation);
    EXPECT_LE(valuationsAfterDeadline, 8);
    EXPECT_EQ(order, iota(n));
  }
}

TEST(RefineOrder, APassedDeadlineValuesOnceAndChangesNothing) {
  CountingValue counting;
  counting.inner = placedEntries;
  std::vector<int> order = {3, 2, 1, 0};
  EXPECT_EQ(refineOrder(order, counting.function(), monotonicNowMs() - 1, counting.tick()), 0.0);
  EXPECT_EQ(counting.valuations, 1);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

TEST(RefineOrder, ADeadlineThatIsNoNumberHasPassed) {
  CountingValue counting;
  counting.inner = placedEntries;
  std::vector<int> order = {3, 2, 1, 0};
  EXPECT_EQ(refineOrder(order, counting.function(), std::nan(""), counting.tick()), 0.0);
  EXPECT_EQ(counting.valuations, 1);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

TEST(RefineOrder, AConstantValueRunsOneRoundOfTheThreePasses) {
  CountingValue counting;
  std::vector<int> order = iota(5);
  refineOrder(order, counting.function(), noDeadline, counting.tick());
  const int n = 5;
  const int pairs = n * (n - 1) / 2;
  int segmentMoves = 0;
  for (int length = 1; length <= 3; ++length) segmentMoves += (n - length + 1) * (n - length);
  EXPECT_EQ(counting.valuations, 1 + pairs + pairs + segmentMoves);
  EXPECT_EQ(counting.ticks, n + (n - 1) + (5 + 4 + 3));
  EXPECT_EQ(order, iota(5));
}

TEST(RefineOrder, ClimbsToTheOnlyOptimum) {
  for (const int n : {2, 3, 9, 14}) {
    std::vector<int> order = iota(n);
    std::reverse(order.begin(), order.end());
    std::rotate(order.begin(), order.begin() + 1, order.end());
    EXPECT_EQ(refineOrder(order, placedEntries, noDeadline, {}), n);
    EXPECT_EQ(order, iota(n));
  }
}

TEST(RefineOrder, SegmentMovesCountTheAcceptedCandidateTwice) {
  // Only moving entry 0 to the end helps, and no swap or reversal does it in one step for n = 4.
  const auto rotated = [](const int* order, int n) {
    const std::vector<int> wanted = {1, 2, 3, 0};
    return std::equal(order, order + n, wanted.begin()) ? 1.0 : 0.0;
  };
  CountingValue counting;
  counting.inner = rotated;
  std::vector<int> order = iota(4);
  EXPECT_EQ(refineOrder(order, counting.function(), noDeadline, {}), 1.0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
  // First round: 1 + 6 swaps + 6 reversals + 3 targets for s = 0 (the third is accepted, valued twice)
  // and the rest of the segment pass on the new order, then a second round that finds nothing.
  EXPECT_GT(counting.valuations, 1 + 6 + 6 + 4);
}

TEST(PerturbOrder, ShortOrdersAreShuffled) {
  std::vector<int> perturbed = iota(7);
  std::vector<int> shuffled = iota(7);
  perturbOrder(perturbed, 42);
  shuffleOrder(shuffled, 42);
  EXPECT_EQ(perturbed, shuffled);
  EXPECT_EQ(shuffled, (std::vector<int>{0, 5, 1, 6, 3, 4, 2}));
}

TEST(PerturbOrder, DoubleBridgeSwapsTheMiddleSegments) {
  const struct {
    int n;
    std::uint64_t seed;
    std::vector<int> expected;
  } cases[] = {
      {8, 42, {0, 1, 5, 6, 2, 3, 4, 7}},
      {12, 0xC0FFEE, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 8, 11}},
      {12, 0x100000001B3ULL + 0xC0FFEE, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 5, 11}},
  };
  for (const auto& c : cases) {
    std::vector<int> order = iota(c.n);
    perturbOrder(order, c.seed);
    EXPECT_EQ(order, c.expected) << c.n << " entries, seed " << c.seed;
  }
}

TEST(PerturbOrder, EqualSeedsGiveEqualOrders) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    std::vector<int> first = iota(11);
    std::vector<int> second = iota(11);
    perturbOrder(first, seed);
    perturbOrder(second, seed);
    ASSERT_EQ(first, second);
    EXPECT_NE(first, iota(11)) << seed;  // a double bridge always moves something
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, iota(11));
  }
}

TEST(ShuffleOrder, LeavesTinyOrdersAlone) {
  std::vector<int> empty;
  shuffleOrder(empty, 1);
  EXPECT_TRUE(empty.empty());
  std::vector<int> one = {5};
  shuffleOrder(one, 1);
  EXPECT_EQ(one, std::vector<int>{5});
}

}  // namespace
}  // namespace tso::harmonize
