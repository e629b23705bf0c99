/*
 * Reads a goal's kind and bound from its leading words and judges ratios against them, a ratio
 * equal to the bound counting as met.
 */
#include "bench/common/benchmark_goal.h"

#include <cstdlib>
#include <string_view>

BenchmarkGoal BenchmarkGoal::parse(const std::string& text) {
  BenchmarkGoal goal;
  goal.text = text;
  for (const auto& [words, kind] : {std::pair{std::string_view("at most "), Kind::atMost},
                                    std::pair{std::string_view("at least "), Kind::atLeast}}) {
    if (!text.starts_with(words)) continue;
    const char* begin = text.c_str() + words.size();
    char* end = nullptr;
    const double bound = std::strtod(begin, &end);
    // Nothing numeric after the words, as in "at most twice", leaves the goal a reference; "at
    // most 2, roughly" gives 2 because strtod stops at the comma.
    if (end == begin) break;
    goal.kind = kind;
    goal.bound = bound;
    break;
  }
  return goal;
}

std::string BenchmarkGoal::verdict(double ratio) const {
  switch (kind) {
    case Kind::atMost:
      return ratio <= bound ? "met" : "missed";
    case Kind::atLeast:
      return ratio >= bound ? "met" : "missed";
    case Kind::reference:
      break;
  }
  return {};
}
