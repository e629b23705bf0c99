#include "bench/common/ratio_reporter.h"

#include <cstdio>

RatioReporter::RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

bool RatioReporter::run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(this);
  benchmark::Shutdown();
  return true;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const std::string& name = run.run_name.function_name;
    const double nanoseconds = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The median of the repetitions where there are several, so that one disturbed run on a busy
    // machine does not decide the ratio.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
      nanoseconds_[name] = nanoseconds;
      medians_.insert(name);
    } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && medians_.count(name) == 0) {
      nanoseconds_[name] = nanoseconds;
    }
  }
}

std::optional<double> RatioReporter::nanoseconds(const std::string& name) const {
  const auto found = nanoseconds_.find(name);
  if (found == nanoseconds_.end()) return std::nullopt;
  return found->second;
}

double RatioReporter::microseconds(const std::string& name) const { return nanoseconds(name).value_or(0) / 1e3; }

double RatioReporter::milliseconds(const std::string& name) const { return nanoseconds(name).value_or(0) / 1e6; }

void RatioReporter::printRatios(const std::vector<BenchmarkRatio>& ratios) const {
  for (const BenchmarkRatio& ratio : ratios) {
    const std::optional<double> measured = nanoseconds(ratio.measured);
    const std::optional<double> peer = nanoseconds(ratio.peer);
    if (!measured || !peer || *peer <= 0) continue;
    std::printf("ratio %s / %s: %.2f (goal: %s)\n", ratio.measured.c_str(), ratio.peer.c_str(), *measured / *peer,
                ratio.goal.c_str());
  }
}

int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios(ratios);
  return 0;
}
