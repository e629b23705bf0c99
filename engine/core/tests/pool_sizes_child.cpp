// Prints the pool sizes this process works out, for the tests that start it under an affinity mask:
// hardware threads, default worker count, workerCount of a large maximum, performance processors.
#include <cstdio>

#include "engine/core/threads/cpu_topology.h"
#include "engine/core/threads/thread_pool.h"

namespace core = tessaro::audio_engine::core;

int main() {
  std::printf("%d %d %d %d\n", core::hardwareThreads(), core::defaultWorkerCount(), core::workerCount(100000),
              core::allowedPerformanceProcessors());
  return 0;
}
