/*
 * Keeps one real time per benchmark function while the console output goes on as usual, then
 * divides the times pair by pair. ReportRuns fills the map as runs finish, and runWithRatios reads
 * it once they are all done. Times are in each run's own unit, so both benchmarks of a pair must
 * use the same one.
 */
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions where there are several, so that one disturbed run on a busy
    // machine does not decide the ratio.
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        nanosPerIteration[name] = run.GetAdjustedRealTime();
        // Once a median is stored, plain iterations no longer replace it; without one, the last
        // repetition's time stands.
        medians.insert(name);
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && medians.count(name) == 0) {
        nanosPerIteration[name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> nanosPerIteration;
  std::set<std::string> medians;
};

}  // namespace

int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const BenchmarkRatio& ratio : ratios) {
    const auto measured = reporter.nanosPerIteration.find(ratio.measured);
    const auto peer = reporter.nanosPerIteration.find(ratio.peer);
    // A benchmark left out by a filter has no entry; its pair is skipped and the exit code stays
    // 0.
    if (measured == reporter.nanosPerIteration.end() || peer == reporter.nanosPerIteration.end() || peer->second <= 0) {
      continue;
    }
    std::printf("ratio %s / %s: %.2f (goal: %s)\n", ratio.measured.c_str(), ratio.peer.c_str(),
                measured->second / peer->second, ratio.goal.c_str());
  }
  return 0;
}
