#pragma once
// Every goal of the benchmarks' ratios is kept in one file, bench/goals.json, read by the programs
// as they print their ratios and by scripts/bench's table: for each program (by its file name) or
// script (by its path under bench/), each ratio's label ("ours / peer") with its goal.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/common/benchmark_goal.h"

class BenchmarkGoals {
 public:
  // The goals of the running program, from bench/goals.json in the checkout; none when the file
  // cannot be read, so that a program copied elsewhere still prints its ratios.
  static const BenchmarkGoals& ofThisProgram();

  BenchmarkGoals(const nlohmann::json& goals, const std::string& program);

  std::optional<BenchmarkGoal> find(const std::string& label) const;

 private:
  std::map<std::string, BenchmarkGoal> goals_;
};
