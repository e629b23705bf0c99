/*
 * Turns the search's counters and its best known order into reports for the callback, limiting how
 * often they go out.
 */
#include "harmonize-addon/engine/search/progress_reporter.h"

#include <algorithm>

#include "harmonize-addon/engine/search/monotonic_clock.h"

namespace tso::harmonize {

double progressShare(double elapsedMs, double timeLimitMs) {
  // The negated comparisons also catch NaN, which counts as used up.
  if (!(timeLimitMs > 0.0)) return 1.0;
  const double share = elapsedMs / timeLimitMs;
  // A stopped search's clock reads infinity, which gives a share of 1 here.
  if (!(share < 1.0)) return 1.0;
  return std::max(share, 0.0);
}

ProgressReporter::ProgressReporter(const ProgressFunction& callback, const ScoringContext& context,
                                   const SearchCounters& counters, double start, double timeLimit,
                                   const OrderPool* pool)
    : callback_(callback), context_(context), counters_(counters), start_(start), timeLimit_(timeLimit), pool_(pool) {}

void ProgressReporter::report(bool force) {
  if (!callback_ || callbackFailed_) return;
  const double now = monotonicNowMs();
  if (!force && now - lastReport_ < 100.0) return;

  ProgressReport report;
  report.progress = progressShare(now - start_, timeLimit_);
  report.mixesMade = counters_.combinationsTried;
  // The calling thread's own count and the workers' atomic total are kept apart and added only for
  // the report.
  report.orderingsRefined = counters_.orderingsRefined + counters_.workerOrderingsRefined.load();
  report.transitionsEvaluated = counters_.transitionsEvaluated + counters_.workerTransitionsEvaluated.load();
  if (currentOrder_ != nullptr) {
    const double bar = bestValue_ != nullptr ? *bestValue_ : 0.0;
    std::optional<PooledOrder> pooled;
    // An empty result, from a busy pool or one with nothing above the bar, falls back to the
    // current order.
    if (pool_ != nullptr) pooled = pool_->tryBestAbove(bar);
    report.order = expandOrder(context_, pooled ? pooled->order : *currentOrder_);
  }

  try {
    callback_(report);
  } catch (...) {
    // The exception ends here, so a failing callback does not end the search.
    callbackFailed_ = true;
  }
  lastReport_ = now;
}

}  // namespace tso::harmonize
