#pragma once
// A console reporter that keeps each benchmark's real time per iteration, so that a benchmark program
// can print ratios between peers measured in the same run after the usual table.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct BenchmarkRatio {
  std::string measured;
  std::string peer;
  std::string goal;  // printed beside the ratio, e.g. "at most 1.10"
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options = OO_Defaults);

  // Parses the benchmark flags and runs the registered benchmarks through this reporter; false when
  // the command line holds a flag the library does not know.
  bool run(int argc, char** argv);

  void ReportRuns(const std::vector<Run>& runs) override;

  // Real time per iteration of the benchmark registered under this name (without its arguments);
  // empty when it was filtered out or failed.
  std::optional<double> nanoseconds(const std::string& name) const;
  // The same in handier units, 0 when not measured.
  double microseconds(const std::string& name) const;
  double milliseconds(const std::string& name) const;
  // Every measured benchmark by name, in nanoseconds.
  const std::map<std::string, double>& measured() const { return nanoseconds_; }

  // Prints "ratio A / B: x (goal: ...)" for each pair of which both sides were measured.
  void printRatios(const std::vector<BenchmarkRatio>& ratios) const;

 private:
  std::map<std::string, double> nanoseconds_;
  std::set<std::string> medians_;
};

// Runs the registered benchmarks and prints the given ratios after the table.
int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios);
