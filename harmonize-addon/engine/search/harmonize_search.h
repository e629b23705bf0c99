#pragma once
// The ordering search: a time-boxed metaheuristic over the free track groups, run by the calling
// thread and optionally helped by worker threads, followed by the variations of the main order.
#include <atomic>
#include <cstdint>
#include <vector>

#include "harmonize-addon/engine/harmonize_result.h"
#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/search/search_worker_group.h"
#include "harmonize-addon/engine/track.h"

namespace tso::harmonize {

// The main result followed by up to variations - 1 alternatives; never empty. The progress function
// is called only on the calling thread.
std::vector<HarmonizeResult> harmonizeVariations(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                                 const ProgressFunction& progress);

// The same, with the worker threads made by `startThread`.
std::vector<HarmonizeResult> harmonizeVariations(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                                 const ProgressFunction& progress, const ThreadStarter& startThread);

// The same, ended early once `stop` is set (its caller is going away): from then on every deadline of
// the search has passed, and it returns what it has found.
std::vector<HarmonizeResult> harmonizeVariationsUntilStopped(const HarmonizeSettings& settings,
                                                            const std::vector<Track>& tracks,
                                                            const ProgressFunction& progress,
                                                            const std::atomic<bool>& stop);

// The deterministic start order: the k-th slowest free group goes to the position with the k-th lowest
// tempo-curve target. `offset` is 1 when a fixed first group precedes the free ones.
std::vector<int> buildTempoOrder(const std::vector<std::int32_t>& freeGroups, const std::vector<double>& tempoPositions,
                                 const std::vector<double>& tempoCurve, std::int32_t groupCount, int offset);

// Threads a search runs, the calling thread included, for the `threads` setting.
int searchThreadCount(std::int32_t threads, unsigned hardwareThreads);

}  // namespace tso::harmonize
