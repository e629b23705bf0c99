#pragma once
// The goal of one ratio a benchmark prints, as bench/goals.json words it: "at most X" or "at least
// X", maybe followed by words that say more; words alone mark a ratio printed for reference.
#include <string>

struct BenchmarkGoal {
  enum class Kind { atMost, atLeast, reference };

  static BenchmarkGoal parse(const std::string& text);

  // "met" or "missed" for a ratio against a bound, empty for a reference.
  std::string verdict(double ratio) const;

  std::string text;
  Kind kind = Kind::reference;
  double bound = 0;
};
