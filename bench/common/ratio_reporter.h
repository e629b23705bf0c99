#pragma once
// A console reporter that keeps each benchmark's real time per iteration in every repetition, so that
// a benchmark program can print ratios between peers measured in the same run after the usual
// table, with their spread: the median and the worst of the repetitions. A reading taken on a busy
// machine shows as a wide spread instead of passing for the benchmark's speed. A benchmark that
// reports its aggregates only is read from them (its median, and its worst where it computes a
// statistic of that name), and every ratio asked for is printed, as "not measured" when a side is
// missing, so that no ratio goes silently. Each ratio's goal comes from bench/goals.json.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct BenchmarkRatio {
  std::string measured;
  std::string peer;
  // A peer that is a fixed duration instead of a benchmark (the length of the audio that a
  // renderer renders, against real time), in nanoseconds; the ratio is then peer / measured, how
  // many times faster, and its worst the peer over the slowest repetition.
  double peerNanoseconds = 0;
};

// The repetitions of one benchmark, in nanoseconds per iteration. worst is NaN for a benchmark
// that reported its aggregates only without a "worst" (or "max") statistic.
struct BenchmarkSpread {
  double median = 0;
  double worst = 0;
  std::size_t repetitions = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Repetitions unless the command line or the benchmark sets its own number; they run
  // interleaved in random order, so that a change of load on the machine falls on both peers.
  static constexpr int kDefaultRepetitions = 5;

  explicit RatioReporter(OutputOptions options = OO_Defaults);

  // Parses the benchmark flags and runs the registered benchmarks through this reporter; false when
  // the command line holds a flag the library does not know.
  bool run(int argc, char** argv);

  // The table shows the aggregates of repeated benchmarks, not each repetition.
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints the spread of every repeated benchmark after the table.
  void Finalize() override;

  // Median real time per iteration of the benchmark registered under this name (without its
  // arguments); empty when it was filtered out or failed.
  std::optional<double> nanoseconds(const std::string& name) const;
  std::optional<BenchmarkSpread> spread(const std::string& name) const;
  // The median in handier units, 0 when not measured.
  double microseconds(const std::string& name) const;
  double milliseconds(const std::string& name) const;
  // Every measured benchmark by name, medians in nanoseconds.
  std::map<std::string, double> measured() const;

  // Prints "ratio A / B: x (goal: ..., met); worst A / median B: y" for each pair, "ratio B / A: x
  // (goal: ..., met); B / worst A: y" for a fixed peer B, and "ratio A / B: not measured (...)" where
  // a side is missing.
  void printRatios(const std::vector<BenchmarkRatio>& ratios) const;

 private:
  struct Aggregates {
    double median = 0;
    double worst = 0;
    bool hasMedian = false;
    bool hasWorst = false;
    std::size_t repetitions = 0;
  };

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, Aggregates> aggregates_;
};

// Runs the registered benchmarks and prints the given ratios after the table.
int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios);

// For a benchmark that works out a ratio of its own: prints "ratio LABEL: MEDIAN (goal: ..., met);
// WORST_LABEL: WORST", the line scripts/bench's table reads, with the goal bench/goals.json gives
// LABEL in this program. A NaN worst is printed as "WORST_LABEL not reported".
void printRatio(const std::string& label, double median, const std::string& worstLabel, double worst);
// "ratio LABEL: not measured (goal: ...; WHY)".
void printUnmeasuredRatio(const std::string& label, const std::string& why);

// Removes a word of the program's own from its arguments (e.g. "full", for the long form of a
// benchmark), so that the library does not refuse it; true when it was there.
bool takeArgument(int& argc, char** argv, const char* word);

// A duration in nanoseconds as text in a fitting unit ("12.3 us").
std::string durationText(double nanoseconds);
