#pragma once
#include <atomic>
#include <cstdint>

namespace tso::harmonize {

// The counters of one search run. The plain ones belong to the calling thread; the worker threads add
// their contributions to the atomic ones.
struct SearchCounters {
  std::int64_t combinationsTried = 1;
  std::int64_t orderingsRefined = 0;
  std::int64_t transitionsEvaluated = 0;
  std::atomic<std::int64_t> workerOrderingsRefined{0};
  std::atomic<std::int64_t> workerTransitionsEvaluated{0};
};

}  // namespace tso::harmonize
