/*
 * Climbs from a given order to a local optimum by trying moves and keeping those that raise the
 * value. refineOrder runs the swap, reversal and segment passes in turn over one running best,
 * until a whole round gains nothing or the deadline passes. A pass that runs out of time returns
 * between two moves, so the order it leaves is the one that best belongs to. The kicks take their
 * randomness from the seed alone, so equal seeds change equal orders alike.
 */
#include "harmonize-addon/engine/search/order_refinement.h"

#include <algorithm>

#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"

namespace tso::harmonize {
namespace {

int valueLength(const std::vector<int>& order) { return static_cast<int>(order.size()); }

// A deadline that is no number (a time limit of NaN) has passed, so such a limit cannot run forever.
bool timeIsUp(double deadlineMs) { return !(monotonicNowMs() < deadlineMs); }

// One outer step of a pass values up to n orders of n entries, which for thousands of groups (and
// key-shift planning) is far longer than a deadline may be overshot, so the inner loops look at the
// clock too, every few valuations so that small orders do not pay for the clock.
constexpr std::size_t valuationsPerClockCheck = 8;
// The passes count steps from 1, as their outer loop has just read the clock; the first look here
// comes at step 8.
bool innerTimeIsUp(std::size_t step, double deadlineMs) {
  return step % valuationsPerClockCheck == 0 && timeIsUp(deadlineMs);
}

bool swapPass(std::vector<int>& order, const OrderValueFunction& value, double deadlineMs, const RefinementTick& tick,
              double& best) {
  bool improved = false;
  const std::size_t n = order.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (timeIsUp(deadlineMs)) break;
    if (tick) tick();
    for (std::size_t j = i + 1; j < n; ++j) {
      if (innerTimeIsUp(j - i, deadlineMs)) return improved;
      std::swap(order[i], order[j]);
      const double v = value(order.data(), valueLength(order));
      // Only a strict gain is kept. Accepting equal values could let two orders of the same value
      // alternate until the deadline.
      if (v > best) {
        best = v;
        improved = true;
      } else {
        // The same swap again restores the order. A kept swap stays, and the later j are tried on
        // the changed order.
        std::swap(order[i], order[j]);
      }
    }
  }
  return improved;
}

bool reversalPass(std::vector<int>& order, const OrderValueFunction& value, double deadlineMs,
                  const RefinementTick& tick, double& best) {
  bool improved = false;
  const std::size_t n = order.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (timeIsUp(deadlineMs)) break;
    if (tick) tick();
    for (std::size_t j = i + 1; j < n; ++j) {
      if (innerTimeIsUp(j - i, deadlineMs)) return improved;
      const auto first = order.begin() + static_cast<std::ptrdiff_t>(i);
      // One past j, because the range is half-open: i = 1 and j = 3 turn A B C D E into A D C B E.
      const auto last = order.begin() + static_cast<std::ptrdiff_t>(j) + 1;
      std::reverse(first, last);
      const double v = value(order.data(), valueLength(order));
      if (v > best) {
        best = v;
        improved = true;
      } else {
        std::reverse(first, last);
      }
    }
  }
  return improved;
}

// Builds the order with entries [start, start + length) moved before position `target` of the order
// that remains without them.
void moveSegment(const std::vector<int>& order, std::size_t start, std::size_t length, std::size_t target,
                 std::vector<int>& candidate) {
  // Counting only the entries outside the segment makes target a position in the shortened order.
  // Moving B C (start 1, length 2) of A B C D E to target 2 leaves A D E and gives A D B C E. The
  // candidate must be a different vector from the order, since it is cleared before the order is
  // read.
  candidate.clear();
  const auto segmentBegin = order.begin() + static_cast<std::ptrdiff_t>(start);
  const auto segmentEnd = segmentBegin + static_cast<std::ptrdiff_t>(length);
  std::size_t kept = 0;
  const auto appendKept = [&](std::vector<int>::const_iterator from, std::vector<int>::const_iterator to) {
    for (auto it = from; it != to; ++it) {
      if (kept == target) candidate.insert(candidate.end(), segmentBegin, segmentEnd);
      candidate.push_back(*it);
      ++kept;
    }
  };
  appendKept(order.begin(), segmentBegin);
  appendKept(segmentEnd, order.end());
  // A target equal to the number of remaining entries has no entry after it to trigger the
  // insertion, so the segment goes at the end here.
  if (kept == target) candidate.insert(candidate.end(), segmentBegin, segmentEnd);
}

bool segmentPass(std::vector<int>& order, const OrderValueFunction& value, double deadlineMs,
                 const RefinementTick& tick, double& best) {
  // Keeps its capacity between calls, and each thread has its own.
  thread_local std::vector<int> candidate;
  bool improved = false;
  const std::size_t n = order.size();
  // A segment as long as the order would have nowhere to go, hence length < n.
  for (std::size_t length = 1; length <= 3 && length < n; ++length) {
    if (timeIsUp(deadlineMs)) return improved;
    for (std::size_t start = 0; start + length <= n; ++start) {
      if (timeIsUp(deadlineMs)) return improved;
      if (tick) tick();
      for (std::size_t target = 0; target + length <= n; ++target) {
        // Putting the segment back at its own start rebuilds the same order.
        if (target == start) continue;
        if (innerTimeIsUp(target + 1, deadlineMs)) return improved;
        moveSegment(order, start, length, target, candidate);
        const double v = value(candidate.data(), valueLength(candidate));
        if (v > best) {
          best = value(candidate.data(), valueLength(candidate));
          order = candidate;
          improved = true;
          // The order has changed under this start, so the search goes on with the next start
          // instead of further targets.
          break;
        }
      }
    }
  }
  return improved;
}

}  // namespace

double refineOrder(std::vector<int>& order, const OrderValueFunction& value, double deadlineMs,
                   const RefinementTick& tick) {
  if (order.size() <= 1) return value(order.data(), valueLength(order));
  double best = value(order.data(), valueLength(order));
  while (true) {
    if (timeIsUp(deadlineMs)) return best;
    bool improved = swapPass(order, value, deadlineMs, tick, best);
    // The pass stands before the || so that an earlier gain cannot short-circuit it away.
    improved = reversalPass(order, value, deadlineMs, tick, best) || improved;
    improved = segmentPass(order, value, deadlineMs, tick, best) || improved;
    if (!improved) return best;
  }
}

void perturbOrder(std::vector<int>& order, std::uint64_t seed) {
  const std::size_t n = order.size();
  if (n < 8) {
    shuffleOrder(order, seed);
    return;
  }
  LinearCongruentialGenerator generator(seed);
  const std::uint64_t r2 = generator.draw() % 2147483647ULL;
  const std::uint64_t r3 = generator.draw() % 2147483647ULL;
  const std::uint64_t r4 = generator.draw() % 2147483647ULL;
  // The ranges keep all four segments non-empty: cut1 lies in 1 .. n - 3, cut2 in cut1 + 1 .. n -
  // 2 and cut3 in cut2 + 1 .. n - 1. With n = 8 and draws 12, 7, 4 the cuts are 3, 5, 6, and 0 1 2
  // 3 4 5 6 7 becomes 0 1 2 5 3 4 6 7.
  const std::size_t cut1 = static_cast<std::size_t>(r2 % (n - 3)) + 1;
  const std::size_t cut2 = cut1 + static_cast<std::size_t>(r3 % (n - cut1 - 2)) + 1;
  const std::size_t cut3 = cut2 + static_cast<std::size_t>(r4 % (n - cut2 - 1)) + 1;
  // S1 S2 S3 S4 becomes S1 S3 S2 S4.
  std::rotate(order.begin() + static_cast<std::ptrdiff_t>(cut1), order.begin() + static_cast<std::ptrdiff_t>(cut2),
              order.begin() + static_cast<std::ptrdiff_t>(cut3));
}

void shuffleOrder(std::vector<int>& order, std::uint64_t seed) {
  LinearCongruentialGenerator generator(seed);
  for (std::size_t k = order.size(); k >= 2; --k) {
    // j may equal k - 1, which leaves the entry in place; position k - 1 is final after this step.
    const auto j = static_cast<std::size_t>(generator.draw() % k);
    std::swap(order[k - 1], order[j]);
  }
}

}  // namespace tso::harmonize
