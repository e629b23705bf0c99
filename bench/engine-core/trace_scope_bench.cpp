// The cost of a trace scope while no recording runs, against an empty function call, and while a
// recording runs, against a scope body that takes the same six readings (clock, thread CPU time
// and processor, at start and end) without storing them.
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "engine/core/threads/cpu_topology.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace trace = tessaro::audio_engine::core::trace;

namespace {

[[gnu::noinline]] void emptyFunction() { benchmark::ClobberMemory(); }

void BM_EmptyFunctionCall(benchmark::State& state) {
  for (auto _ : state) emptyFunction();
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_ScopeWhileIdle(benchmark::State& state) {
  trace::stop();
  for (auto _ : state) {
    trace::Scope scope("idle");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScopeWhileIdle);

// What a recorded scope reads at its start and end, kept from being optimised away.
void BM_SixReadingsWithoutStoring(benchmark::State& state) {
  std::int64_t sum = 0;
  for (auto _ : state) {
    sum += tessaro::audio_engine::core::currentProcessor();
    sum += tessaro::audio_engine::core::threadCpuNanos();
    sum += trace::now();
    benchmark::ClobberMemory();
    sum += trace::now();
    sum += tessaro::audio_engine::core::threadCpuNanos();
    sum += tessaro::audio_engine::core::currentProcessor();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SixReadingsWithoutStoring);

void BM_ScopeWhileRecording(benchmark::State& state) {
  trace::start({trace::Mode::trace, std::nullopt, {}});
  std::int64_t stored = 0;
  for (auto _ : state) {
    trace::Scope scope("recorded", "n", stored++);
    benchmark::ClobberMemory();
    // Keep the recording's memory bounded over long runs.
    if ((stored & 0xFFFFF) == 0) {
      state.PauseTiming();
      trace::start({trace::Mode::trace, std::nullopt, {}});
      state.ResumeTiming();
    }
  }
  trace::stop();
  trace::discard();
}
BENCHMARK(BM_ScopeWhileRecording);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv,
                       {{"BM_ScopeWhileIdle", "BM_EmptyFunctionCall"},
                        {"BM_ScopeWhileRecording", "BM_SixReadingsWithoutStoring"}});
}
