#pragma once
// The search of a large crate: iterated local search with moves of bounded reach, the order cut into
// stripes that the threads improve at the same time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "harmonize-addon/engine/search/order_refinement.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/search/search_worker_group.h"

namespace tso::harmonize {

// The value of an order is a sum of terms that each depend on one group and its position or on two
// neighbours and their position, so moves that stay inside a stretch of positions change only that
// stretch's terms. Each thread works on its own stripe of one shared order, the entries between
// stripes held still, so the threads' gains add up without any lock; the cuts move after every epoch
// so that no stretch stays a border. Moves reach at most `reach` positions, which for a tempo-flow
// shape is where the gains of a large crate lie, and each kick is refined only around itself.
class StripedSearch {
 public:
  static constexpr int reach = 24;

  // `order` holds the free groups; the fixed ends come from the parameters, which must value without
  // a key-shift planner.
  StripedSearch(const OrderValueParams& plain, const std::vector<int>& order);

  // Improves the order until the steady-clock deadline on up to `threads` threads, the calling one
  // included; `tick` runs on the calling thread between its steps. The two counters receive the
  // orders valued and the transitions looked at.
  void run(int threads, double deadlineMs, const ThreadStarter& startThread, const RefinementTick& tick,
           std::atomic<std::int64_t>& orderings, std::atomic<std::int64_t>& transitions);

  // The free groups as the last epoch left them; the calling thread may read it while `run` lasts.
  const std::vector<int>& order() const { return snapshot_; }

  // What the moves taken by the last run added to the value, as the terms they changed measured it.
  double gained() const { return gained_.load(); }

 private:
  struct Stripe {
    int begin = 0;  // first position the stripe may change, in the full order
    int end = 0;    // one past its last
  };
  class Worker;

  void renumber(int threads);
  void takeSnapshot();
  void cutStripes();
  void startEpoch();

  const OrderValueParams& plain_;
  std::vector<int> full_;  // the fixed first group, the free groups, the fixed last group; ranks while searching
  std::vector<int> groupOf_;  // the group of each rank
  // Transitions by rank, row by row, while that copy takes at most rankedCopyBytes per matrix.
  static constexpr std::size_t rankedCopyBytes = std::size_t{64} << 20;
  std::vector<double> rankedTransitions_;
  std::vector<double> rankedDrops_;  // empty when the curve never falls
  // Otherwise the transitions from each rank to the ranks within bandReach of it, row by row.
  static constexpr int bandReach = 128;
  static constexpr std::size_t bandWidth = 2 * bandReach + 1;
  std::vector<double> bandTransitions_;
  std::vector<double> bandDrops_;  // empty when the curve never falls
  std::vector<double> rankedPositions_;
  int movableBegin_ = 0;
  int movableEnd_ = 0;
  std::vector<double> targets_;       // tempo-curve target of each full-order position
  std::vector<unsigned char> falls_;  // the target falls into this position from the one before
  bool flow_ = false;
  std::optional<double> straightSlope_;  // the targets' slope per position, when they lie on a line

  std::vector<Stripe> stripes_;
  std::uint64_t epoch_ = 0;
  double epochEnd_ = 0.0;
  double deadline_ = 0.0;
  double epochLength_ = 0.0;
  bool finished_ = false;
  std::vector<int> snapshot_;
  std::atomic<double> gained_{0.0};
};

}  // namespace tso::harmonize
