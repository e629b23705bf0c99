// The render times of live blocks: each window of 22 blocks publishes its mean, maximum and
// standard deviation, and nothing is published before a window is complete.
#include "engine/engine/render/render_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaro::audio_engine::engine {
namespace {

// One row of the table below. The text in what is printed when a check fails, and figures holds
// the expected mean, maximum, deviation and block count in that order.
struct Case {
  const char* what;
  std::vector<double> durations;
  RenderTiming::Figures figures;
};

std::vector<double> repeated(std::size_t count, double seconds) { return std::vector<double>(count, seconds); }

// The first list is taken by value, so the insertion extends a copy and the caller's list keeps
// its length.
std::vector<double> joined(std::vector<double> first, const std::vector<double>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(RenderTimingTest, EachWindowOfBlocksPublishesItsFigures) {
  // In the case of two durations, 11 blocks of 1 ms and 11 of 3 ms have a mean of 2 ms, and each
  // block lies 1 ms from it. The expected 0.001 therefore divides by all 22 blocks; dividing by 21
  // would give about 0.00102 and fail.
  const std::vector<Case> cases = {
      {"no block", {}, {0.0, 0.0, 0.0, 0}},
      {"a window short of a block", repeated(21, 0.001), {0.0, 0.0, 0.0, 0}},
      {"one even window", repeated(22, 0.001), {0.001, 0.001, 0.0, 22}},
      {"one window of two durations", joined(repeated(11, 0.001), repeated(11, 0.003)), {0.002, 0.003, 0.001, 22}},
      {"the next window's first blocks keep the last figures", joined(repeated(22, 0.002), repeated(5, 0.009)),
       {0.002, 0.002, 0.0, 22}},
      {"the second window replaces the first", joined(repeated(22, 0.009), repeated(22, 0.001)),
       {0.001, 0.001, 0.0, 22}},
  };
  for (const Case& entry : cases) {
    // A new object for each case, so that no blocks of an earlier case count towards this window.
    RenderTiming timing;
    for (double seconds : entry.durations) timing.account(seconds);
    const RenderTiming::Figures& figures = timing.published();
    EXPECT_NEAR(figures.mean, entry.figures.mean, 1e-12) << entry.what;
    EXPECT_NEAR(figures.maximum, entry.figures.maximum, 1e-12) << entry.what;
    // The tolerance is wider here because a square root magnifies rounding: a leftover of 1e-20 in
    // a variance becomes 1e-10 in the deviation.
    EXPECT_NEAR(figures.deviation, entry.figures.deviation, 1e-9) << entry.what;
    EXPECT_EQ(figures.blocks, entry.figures.blocks) << entry.what;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
