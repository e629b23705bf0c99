#pragma once
// Stage laps of one analysis, their log lines and running averages over later runs.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ipc/logger.h"

namespace tessaro::inference::ml {

class StageTimer {
 public:
  using Lap = std::pair<std::string, double>;  // stage name, milliseconds

  StageTimer(std::string label, Logger::Level level) : label_(std::move(label)), level_(level) {}

  // Clears the laps and sets the mark to now.
  void reset();
  // Appends the milliseconds since the mark and sets the mark to now.
  void lap(const std::string& stage);
  const std::vector<Lap>& laps() const noexcept { return laps_; }

  // {"stage": 1.2, ..., "total": 3.4}, one decimal each.
  std::string toJson() const;
  // "<label> <tag>: stage=1.2 ... total=3.4 ms"
  std::string runLine(const std::string& tag, const std::vector<Lap>& laps) const;
  void logRun(const std::string& tag, const std::vector<Lap>& laps) const;
  // Adds laps into the per-stage sums by position (names from the first run accumulated).
  void accumulate(const std::vector<Lap>& laps);
  // "<label> avg(<n>): stage=1.2 ... total=3.4 ms"
  std::string averagesLine() const;
  void logAverages() const;

  // The module's run report: the first run logged with "first", the second not at all, later runs
  // accumulated and their averages logged.
  void reportRun();

  int runCount() const noexcept { return runs_; }

 private:
  std::string label_;
  Logger::Level level_;
  std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
  int runs_ = 0;
  int accumulatedRuns_ = 0;
  std::vector<Lap> laps_;
  std::vector<std::string> sumNames_;
  std::vector<double> sums_;
};

}  // namespace tessaro::inference::ml
