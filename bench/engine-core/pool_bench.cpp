// parallelFor of many small items against an OpenMP parallel for of the same work: 64 items of
// 2 microseconds on 8 threads. Both runtimes keep their idle threads spinning for a while after a
// loop; each benchmark lets the other's threads go to sleep before it starts, so that neither is
// measured against the other's spinning.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <thread>

#include "bench/common/ratio_reporter.h"
#include "engine/core/threads/thread_pool.h"

namespace core = tessaro::audio_engine::core;

namespace {

constexpr int kItems = 64;
constexpr int kThreads = 8;
constexpr auto kItemTime = std::chrono::microseconds(2);

void work() {
  const auto until = std::chrono::steady_clock::now() + kItemTime;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Longer than either runtime's spin after its last loop.
void letIdleThreadsSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void BM_ParallelFor(benchmark::State& state) {
  letIdleThreadsSleep();
  for (auto _ : state) {
    core::parallelFor(
        kItems, 1,
        [](std::int64_t begin, std::int64_t end) {
          for (std::int64_t i = begin; i < end; ++i) work();
        },
        kThreads);
  }
  core::stopPoolSpinning();
}
BENCHMARK(BM_ParallelFor)->UseRealTime()->MinTime(0.3)->Repetitions(7);

void BM_OpenMpFor(benchmark::State& state) {
  letIdleThreadsSleep();
  for (auto _ : state) {
#pragma omp parallel for num_threads(kThreads)
    for (int i = 0; i < kItems; ++i) work();
  }
}
BENCHMARK(BM_OpenMpFor)->UseRealTime()->MinTime(0.3)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_ParallelFor", "BM_OpenMpFor"}});
}
