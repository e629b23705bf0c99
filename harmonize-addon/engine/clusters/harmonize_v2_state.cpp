/*
 * Starts the clock of an ordering run and turns its counters into progress reports.
 */
#include "harmonize-addon/engine/clusters/harmonize_v2_state.h"

#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/search/progress_reporter.h"

namespace tso::harmonize {

void HarmonizeV2State::startClock() { startTime = monotonicNowMs(); }

void HarmonizeV2State::reportProgress(bool forced) {
  if (startTime < 0.0) return;
  const double now = monotonicNowMs();
  if (!forced && now - lastReport < 100.0) return;
  // Stored before the callback runs, so a forced report also restarts the 100 ms window, as does
  // one with no progress function set.
  lastReport = now;
  if (!progress) return;
  ProgressReport report;
  report.progress = progressShare(now - startTime, timeLimit);
  report.mixesMade = mixesMade;
  report.orderingsRefined = orderingsRefined;
  report.transitionsEvaluated = transitionsEvaluated;
  progress(report);
}

}  // namespace tso::harmonize
