#pragma once
// Runs the registered benchmarks and prints the ratio of each measured pair, from the same run.
#include <string>
#include <utility>
#include <vector>

struct BenchmarkRatio {
  std::string measured;
  std::string peer;
  std::string goal;  // printed beside the ratio, e.g. "at most 1.10"
};

int runWithRatios(int argc, char** argv, const std::vector<BenchmarkRatio>& ratios);
