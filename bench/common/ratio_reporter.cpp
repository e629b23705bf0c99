/*
 * Collects times while the benchmark library runs and turns them into medians, worsts and ratios
 * afterwards. run() starts the benchmarks, ReportRuns stores repetitions and aggregates by
 * function name as they arrive, and Finalize prints the spreads. The ratio printing then reads the
 * same two maps through spread(), so it has to come after run(). Goals are looked up by the label
 * that is printed.
 */
#include "bench/common/ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include <unistd.h>

#include "bench/common/benchmark_goals.h"

namespace {

bool hasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    // A prefix match, so that "--flag=value" counts as well as the bare flag.
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  }
  return false;
}

// The goal of a ratio as printed beside it: "goal: at most 2, met", or its words alone for a
// reference and before the ratio is known.
std::string goalText(const std::string& label, std::optional<double> ratio) {
  const std::optional<BenchmarkGoal> goal = BenchmarkGoals::ofThisProgram().find(label);
  if (!goal) return "no goal in bench/goals.json";
  // Without a ratio the verdict stays empty, and the goal's words are printed with nothing after
  // them.
  const std::string verdict = ratio ? goal->verdict(*ratio) : std::string();
  return "goal: " + goal->text + (verdict.empty() ? "" : ", " + verdict);
}

// Colours only on a terminal: scripts/bench keeps every program's output in a file.
benchmark::ConsoleReporter::OutputOptions shownOptions(benchmark::ConsoleReporter::OutputOptions options) {
  if (::isatty(STDOUT_FILENO) != 0) return options;
  return static_cast<benchmark::ConsoleReporter::OutputOptions>(options & ~benchmark::ConsoleReporter::OO_Color);
}

}  // namespace

RatioReporter::RatioReporter(OutputOptions options) : ConsoleReporter(shownOptions(options)) {}

bool RatioReporter::run(int argc, char** argv) {
  std::vector<std::string> defaults;
  if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
    defaults.push_back("--benchmark_repetitions=" + std::to_string(kDefaultRepetitions));
  }
  if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    defaults.push_back("--benchmark_enable_random_interleaving=true");
  }
  std::vector<char*> arguments(argv, argv + argc);
  // The defaults go right after the program name, ahead of the caller's arguments. The pointers
  // refer to the strings in defaults, which is complete by now and must outlive the parsing.
  for (std::string& flag : defaults) arguments.insert(arguments.begin() + 1, flag.data());
  // Counted before the closing null is added, since argc does not include it.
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
    // The adjusted time is per iteration in the benchmark's own unit, so the unit is divided out
    // again: 12 in milliseconds is 12 * 1e9 / 1e3 = 1.2e7 ns.
    const double nanoseconds = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
      // The function name leaves out the arguments, so runs of one function with different
      // arguments share a list.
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
    // Reached by aggregates, failed runs and benchmarks run once; a failed run is shown but leaves
    // no time behind.
    shown.push_back(run);
  }
  // A batch made up of repetitions alone leaves nothing to show.
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::vector<std::string> names;
  for (const auto& entry : times_) names.push_back(entry.first);
  for (const auto& entry : aggregates_) {
    // A benchmark with both repetitions and aggregates is in both maps and must be listed once.
    if (times_.count(entry.first) == 0) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::optional<BenchmarkSpread> repeated = spread(name);
    // A single reading has no spread to print.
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
    // NaN marks the worst as unknown; a zero would read as a real time and give a ratio of 0.
    return BenchmarkSpread{kept.median, kept.hasWorst ? kept.worst : std::numeric_limits<double>::quiet_NaN(),
                           kept.repetitions};
  }
  std::vector<double> sorted = found->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // With five repetitions this is the third smallest; with four, the mean of the second and third.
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
  // An entry in times_ is created by its first push_back, so it is never empty and the median
  // exists.
  for (const auto& entry : times_) medians[entry.first] = *nanoseconds(entry.first);
  for (const auto& entry : aggregates_) {
    // emplace leaves a median already taken from the repetitions in place.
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
    // A fixed peer turns the ratio round, so the label turns with it; the goal is looked up under
    // this label and must be worded the same way.
    const std::string& first = fixedPeer ? ratio.peer : ratio.measured;
    const std::string& second = fixedPeer ? ratio.measured : ratio.peer;
    const std::string label = first + " / " + second;
    // Medians of zero or less count as missing too, which keeps both divisions below away from
    // zero.
    if (!measured || !peer || peer->median <= 0 || measured->median <= 0) {
      const std::string& missing = !measured || measured->median <= 0 ? ratio.measured : ratio.peer;
      printUnmeasuredRatio(label, missing + " filtered out, failed or not run");
      continue;
    }
    // A fixed peer of 10 s against a median of 0.5 s gives 20, and a slowest repetition of 0.8 s
    // gives 12.5 as the worst.
    const double median = fixedPeer ? peer->median / measured->median : measured->median / peer->median;
    if (std::isnan(measured->worst)) {
      // The worst is NaN here and is passed on so that printRatio writes "not reported".
      printRatio(label, median, "worst " + ratio.measured, measured->worst);
    } else if (fixedPeer) {
      printRatio(label, median, first + " / worst " + second, peer->median / measured->worst);
    } else {
      printRatio(label, median, "worst " + first + " / median " + second, measured->worst / peer->median);
    }
  }
  std::fflush(stdout);
}

int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios) {
  // By the time run() returns, Finalize has printed the spreads, so the ratios follow them.
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios(ratios);
  return 0;
}

void printRatio(const std::string& label, double median, const std::string& worstLabel, double worst) {
  // The goal is judged on the median alone; the worst is printed without a verdict.
  std::printf("ratio %s: %.2f (%s); ", label.c_str(), median, goalText(label, median).c_str());
  if (std::isnan(worst)) {
    std::printf("%s not reported\n", worstLabel.c_str());
  } else {
    std::printf("%s: %.2f\n", worstLabel.c_str(), worst);
  }
  std::fflush(stdout);
}

void printUnmeasuredRatio(const std::string& label, const std::string& why) {
  std::printf("ratio %s: not measured (%s; %s)\n", label.c_str(), goalText(label, std::nullopt).c_str(), why.c_str());
  std::fflush(stdout);
}

// Closes the gaps in place and drops each occurrence of the word: {prog, full, --x} becomes {prog,
// --x} with argc 2. Call it before run(), which refuses arguments the library does not know.
bool takeArgument(int& argc, char** argv, const char* word) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == word) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // Keeps argv null-terminated at its new, possibly shorter length.
  argv[argc] = nullptr;
  return found;
}

std::string durationText(double nanoseconds) {
  const struct {
    double scale;
    const char* unit;
  } units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
  for (const auto& unit : units) {
    // Units go from largest to smallest, and the first that fits wins: 12345 ns becomes "12.3 us".
    // Nanoseconds take whatever is left, including zero and fractions.
    if (nanoseconds >= unit.scale || unit.scale == 1) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3g %s", nanoseconds / unit.scale, unit.unit);
      return text;
    }
  }
  return {};
}
