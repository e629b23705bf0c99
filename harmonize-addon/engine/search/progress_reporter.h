#pragma once
#include <vector>

#include "harmonize-addon/engine/search/order_pool.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/search/search_counters.h"

namespace tso::harmonize {

// Sends a search's progress to its callback on the calling thread, at most one report per 100 ms
// apart from forced ones. A callback that throws gets no further reports in that run.
class ProgressReporter {
 public:
  // `pool` is the worker threads' pool of a multi-threaded run, else null.
  ProgressReporter(const ProgressFunction& callback, const ScoringContext& context, const SearchCounters& counters,
                   double start, double timeLimit, const OrderPool* pool);

  void report(bool force);

  // The order that reports show, and the value a pooled order must beat to be shown instead.
  void showOrder(const std::vector<int>* order) { currentOrder_ = order; }
  void setBestValue(const double* value) { bestValue_ = value; }

 private:
  const ProgressFunction& callback_;
  const ScoringContext& context_;
  const SearchCounters& counters_;
  const double start_;
  const double timeLimit_;
  const OrderPool* pool_;
  const std::vector<int>* currentOrder_ = nullptr;
  const double* bestValue_ = nullptr;
  double lastReport_ = 0.0;
  bool callbackFailed_ = false;
};

// Share of a time limit used after `elapsedMs`, from 0 to 1; a limit of 0 or less counts as used up.
double progressShare(double elapsedMs, double timeLimitMs);

}  // namespace tso::harmonize
