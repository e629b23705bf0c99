// Settling the generated 40-track, 2-hour mix (transitions with beat remaps, track effects, jingles,
// beat grids and mix maps) against loading the same records into a record store and building the
// project from them, in the same run. Prints the
// median and the worst of the repetitions of both, and the update passes the settle ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/model/store/record_store.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/generated_mix.h"

namespace fixtures = tessaro::audio_engine::timeline::fixtures;
namespace model = tessaro::audio_engine::model;
namespace runtime = tessaro::audio_engine::timeline::runtime;

namespace {

constexpr int repetitions = 9;

const fixtures::ProjectRecords& records() {
  static const fixtures::ProjectRecords generated = fixtures::generateMix();
  return generated;
}

const std::shared_ptr<const model::Project>& project() {
  static const std::shared_ptr<const model::Project> built = records().build();
  return built;
}

void LoadRecords(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    model::ChangeSet changes = records().changeSet();
    auto store = std::make_unique<model::RecordStore>();
    state.ResumeTiming();
    store->load(std::move(changes));
    benchmark::DoNotOptimize(model::buildProject(*store->snapshot()));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

void SettleMixTimeline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(runtime::settleMixTimeline(project(), std::nullopt));
}

double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

BENCHMARK(LoadRecords)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ComputeStatistics("worst", worst)
    ->ReportAggregatesOnly(true);
BENCHMARK(SettleMixTimeline)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ComputeStatistics("worst", worst)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  const runtime::SettledTimeline settled = runtime::settleMixTimeline(project(), std::nullopt);
  std::printf("mix: %zu tracks, %zu jingles, %zu track effects, %.0f beats, %.0f s; settled in %d update passes%s\n",
              settled.clips.size(), settled.sampleClips.size(), settled.trackEffects.size(), settled.mixLength,
              settled.beatMap.endSeconds, settled.passes, settled.settled ? "" : " (not settled)");
  reporter.printRatios({{"SettleMixTimeline", "LoadRecords"}});
  return 0;
}
