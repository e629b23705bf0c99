// Beat tracking of a twenty-minute activation, decoded twice with only the block-start states kept
// (the default for an activation this long, a few megabytes), against one decoding that keeps every
// step's source tempi (about 40 megabytes): the second decoding should cost about as much again.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/beatgrid/beat_tracker.h"
#include "bench/common/ratio_reporter.h"

namespace {

namespace beatgrid = tessaro::inference::beatgrid;

std::vector<float> activation;

void trackBeats(benchmark::State& state, bool keepEverySource) {
  const beatgrid::BeatgridParams params;
  for (auto _ : state) {
    benchmark::DoNotOptimize(beatgrid::trackBeats(activation, params, nullptr, nullptr,
                                                  keepEverySource ? activation.size() : 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  activation.assign(120000, 0.02f);
  for (std::size_t f = 10; f < activation.size(); f += 50) {
    activation[f] = 0.9f;
    activation[f + 1] = 0.5f;
  }
  benchmark::RegisterBenchmark("TrackBeatsInBlocks", trackBeats, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  benchmark::RegisterBenchmark("TrackBeatsKeepingEverySource", trackBeats, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  return runWithRatios(argc, argv, {{"TrackBeatsInBlocks", "TrackBeatsKeepingEverySource"}});
}
