// The cost of a trace scope while no recording runs, against an empty function call, and while a
// recording runs.
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "engine/core/trace_recorder.h"
#include "engine/core/trace_scope.h"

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
                       {{"BM_ScopeWhileIdle", "BM_EmptyFunctionCall", "at most 2"},
                        {"BM_ScopeWhileRecording", "BM_EmptyFunctionCall", "none, for reference"}});
}
