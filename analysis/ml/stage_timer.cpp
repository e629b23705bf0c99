/*
 * Measures the stages of a run and reports them as text, JSON or log lines. Each lap covers the
 * time since the previous mark, so a run starts with a reset, then laps after each stage, then the
 * report. The laps hold one run only, while the sums and run counters carry over resets.
 */
#include "analysis/ml/stage_timer.h"

#include <cstdio>

namespace tessaro::inference::ml {
namespace {

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string stagesText(const std::vector<StageTimer::Lap>& laps) {
  std::string text;
  double total = 0.0;
  for (const auto& [name, ms] : laps) {
    text += " " + name + "=" + oneDecimal(ms);
    total += ms;
  }
  // The total adds unrounded times, so it can differ from the printed stages: two laps of 0.04
  // show as 0.0 each and total=0.1.
  return text + " total=" + oneDecimal(total) + " ms";
}

}  // namespace

void StageTimer::reset() {
  laps_.clear();
  mark_ = std::chrono::steady_clock::now();
}

void StageTimer::lap(const std::string& stage) {
  // One clock reading ends this lap and starts the next, so no time is lost between them.
  const auto now = std::chrono::steady_clock::now();
  laps_.emplace_back(stage, std::chrono::duration<double, std::milli>(now - mark_).count());
  mark_ = now;
}

std::string StageTimer::toJson() const {
  std::string text = "{";
  double total = 0.0;
  for (const auto& [name, ms] : laps_) {
    text += "\"" + name + "\": " + oneDecimal(ms) + ", ";
    total += ms;
  }
  return text + "\"total\": " + oneDecimal(total) + "}";
}

std::string StageTimer::runLine(const std::string& tag, const std::vector<Lap>& laps) const {
  return label_ + " " + tag + ":" + stagesText(laps);
}

void StageTimer::logRun(const std::string& tag, const std::vector<Lap>& laps) const {
  Logger::instance().log(level_, "{}", runLine(tag, laps));
}

void StageTimer::accumulate(const std::vector<Lap>& laps) {
  if (accumulatedRuns_ == 0) {
    sumNames_.clear();
    sums_.clear();
    for (const auto& lap : laps) sumNames_.push_back(lap.first);
    sums_.assign(laps.size(), 0.0);
  }
  // Laps beyond the first run's count are ignored; a shorter run adds nothing to the remaining
  // stages but still counts in their average.
  for (std::size_t i = 0; i < laps.size() && i < sums_.size(); ++i) sums_[i] += laps[i].second;
  ++accumulatedRuns_;
}

std::string StageTimer::averagesLine() const {
  std::vector<Lap> averages;
  for (std::size_t i = 0; i < sums_.size(); ++i) {
    averages.emplace_back(sumNames_[i], accumulatedRuns_ > 0 ? sums_[i] / accumulatedRuns_ : 0.0);
  }
  return label_ + " avg(" + std::to_string(accumulatedRuns_) + "):" + stagesText(averages);
}

void StageTimer::logAverages() const { Logger::instance().log(level_, "{}", averagesLine()); }

void StageTimer::reportRun() {
  ++runs_;
  if (runs_ == 1) {
    // The first average therefore appears on the third run, as avg(1).
    logRun("first", laps_);
  } else if (runs_ >= 3) {
    accumulate(laps_);
    logAverages();
  }
}

}  // namespace tessaro::inference::ml
