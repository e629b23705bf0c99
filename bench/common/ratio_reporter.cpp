#include "bench/common/ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace {

bool hasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  }
  return false;
}

}  // namespace

RatioReporter::RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

bool RatioReporter::run(int argc, char** argv) {
  std::vector<std::string> defaults;
  if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
    defaults.push_back("--benchmark_repetitions=" + std::to_string(kDefaultRepetitions));
  }
  if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    defaults.push_back("--benchmark_enable_random_interleaving=true");
  }
  std::vector<char*> arguments(argv, argv + argc);
  for (std::string& flag : defaults) arguments.insert(arguments.begin() + 1, flag.data());
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return false;
  benchmark::RunSpecifiedBenchmarks(this);
  benchmark::Shutdown();
  return true;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    const double nanoseconds = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
      times_[run.run_name.function_name].push_back(nanoseconds);
      // Its repetitions are summed up by the aggregates that follow.
      if (run.repetitions > 1) continue;
    }
    if (!run.error_occurred && run.run_type == Run::RT_Aggregate) {
      // Kept for a benchmark whose repetitions the library does not pass on (ReportAggregatesOnly).
      Aggregates& kept = aggregates_[run.run_name.function_name];
      kept.repetitions = static_cast<std::size_t>(run.repetitions);
      if (run.aggregate_name == "median") {
        kept.median = nanoseconds;
        kept.hasMedian = true;
      } else if (run.aggregate_name == "worst" || run.aggregate_name == "max") {
        kept.worst = nanoseconds;
        kept.hasWorst = true;
      }
    }
    shown.push_back(run);
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::vector<std::string> names;
  for (const auto& entry : times_) names.push_back(entry.first);
  for (const auto& entry : aggregates_) {
    if (times_.count(entry.first) == 0) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::optional<BenchmarkSpread> repeated = spread(name);
    if (!repeated || repeated->repetitions < 2) continue;
    if (std::isnan(repeated->worst)) {
      std::printf("spread %s: median %s of %zu repetitions (worst not reported)\n", name.c_str(),
                  durationText(repeated->median).c_str(), repeated->repetitions);
      continue;
    }
    std::printf("spread %s: median %s, worst %s of %zu repetitions (worst / median %.2f)\n", name.c_str(),
                durationText(repeated->median).c_str(), durationText(repeated->worst).c_str(), repeated->repetitions,
                repeated->median > 0 ? repeated->worst / repeated->median : 0.0);
  }
  std::fflush(stdout);
}

std::optional<BenchmarkSpread> RatioReporter::spread(const std::string& name) const {
  const auto found = times_.find(name);
  if (found == times_.end() || found->second.empty()) {
    const auto aggregated = aggregates_.find(name);
    if (aggregated == aggregates_.end() || !aggregated->second.hasMedian) return std::nullopt;
    const Aggregates& kept = aggregated->second;
    return BenchmarkSpread{kept.median, kept.hasWorst ? kept.worst : std::numeric_limits<double>::quiet_NaN(),
                           kept.repetitions};
  }
  std::vector<double> sorted = found->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return BenchmarkSpread{median, sorted.back(), n};
}

std::optional<double> RatioReporter::nanoseconds(const std::string& name) const {
  const std::optional<BenchmarkSpread> found = spread(name);
  if (!found) return std::nullopt;
  return found->median;
}

double RatioReporter::microseconds(const std::string& name) const { return nanoseconds(name).value_or(0) / 1e3; }

double RatioReporter::milliseconds(const std::string& name) const { return nanoseconds(name).value_or(0) / 1e6; }

std::map<std::string, double> RatioReporter::measured() const {
  std::map<std::string, double> medians;
  for (const auto& entry : times_) medians[entry.first] = *nanoseconds(entry.first);
  for (const auto& entry : aggregates_) {
    if (const std::optional<double> median = nanoseconds(entry.first)) medians.emplace(entry.first, *median);
  }
  return medians;
}

void RatioReporter::printRatios(const std::vector<BenchmarkRatio>& ratios) const {
  for (const BenchmarkRatio& ratio : ratios) {
    const bool fixedPeer = ratio.peerNanoseconds > 0;
    const std::optional<BenchmarkSpread> measured = spread(ratio.measured);
    const std::optional<BenchmarkSpread> peer =
        fixedPeer ? std::optional<BenchmarkSpread>(BenchmarkSpread{ratio.peerNanoseconds, ratio.peerNanoseconds, 1})
                  : spread(ratio.peer);
    const char* first = fixedPeer ? ratio.peer.c_str() : ratio.measured.c_str();
    const char* second = fixedPeer ? ratio.measured.c_str() : ratio.peer.c_str();
    if (!measured || !peer || peer->median <= 0 || measured->median <= 0) {
      std::printf("ratio %s / %s: not measured (goal: %s; %s filtered out, failed or not run)\n", first, second,
                  ratio.goal.c_str(), !measured || measured->median <= 0 ? ratio.measured.c_str() : ratio.peer.c_str());
      continue;
    }
    const double median = fixedPeer ? peer->median / measured->median : measured->median / peer->median;
    std::printf("ratio %s / %s: %.2f (goal: %s); ", first, second, median, ratio.goal.c_str());
    if (std::isnan(measured->worst)) {
      std::printf("worst %s not reported\n", ratio.measured.c_str());
    } else if (fixedPeer) {
      std::printf("%s / worst %s: %.2f\n", first, second, peer->median / measured->worst);
    } else {
      std::printf("worst %s / median %s: %.2f\n", first, second, measured->worst / peer->median);
    }
  }
  std::fflush(stdout);
}

int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios(ratios);
  return 0;
}

std::string durationText(double nanoseconds) {
  const struct {
    double scale;
    const char* unit;
  } units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
  for (const auto& unit : units) {
    if (nanoseconds >= unit.scale || unit.scale == 1) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3g %s", nanoseconds / unit.scale, unit.unit);
      return text;
    }
  }
  return {};
}
