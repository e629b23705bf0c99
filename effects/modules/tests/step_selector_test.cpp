#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/modules/dsp/step_selector.h"

namespace tso {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StepSelector, InitKeepsAtLeastOneStepAndNoNegativeHysteresis) {
  StepSelector selector;
  selector.init(0, -0.5f);
  EXPECT_EQ(selector.count, 1);
  EXPECT_EQ(selector.hysteresis, 0.0f);
  selector.init(-4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(selector.count, 1);
  EXPECT_EQ(selector.hysteresis, 0.0f);
  selector.current = 3;
  selector.init(6, 0.015f);
  EXPECT_EQ(selector.count, 6);
  EXPECT_EQ(selector.hysteresis, 0.015f);
  EXPECT_EQ(selector.current, 0);
}

TEST(StepSelector, SelectTakesTheFloorOfTheScaledValueWithinTheSteps) {
  struct Case {
    int count;
    double x;
    int step;
  };
  const Case cases[] = {
      {6, 0.5, 3},  {6, 0.0, 0},  {6, 1.0, 5},   {6, -0.2, 0}, {6, 2.0, 5},    {8, 0.999, 7},
      {8, 0.125, 1}, {1, 0.7, 0}, {6, kNan, 0},  {6, kInf, 5}, {6, -kInf, 0}, {3, 0.6666, 1},
  };
  for (const Case& c : cases) {
    StepSelector selector;
    selector.init(c.count, 0.1f);
    selector.current = c.count - 1;
    EXPECT_EQ(selector.select(c.x), c.step) << c.count << " " << c.x;
    EXPECT_EQ(selector.current, c.step);
  }
}

TEST(StepSelector, HysteresisHoldsTheStepUntilTheValueLeavesItsRangeByTheMargin) {
  StepSelector selector;
  selector.init(6, 0.015f);
  ASSERT_EQ(selector.select(0.5), 3);
  // Each value in turn, with the step it leaves the selector on.
  const std::pair<double, int> path[] = {
      {0.49, 3},   // below step 3's range by less than the margin
      {0.484, 2},  // by more: the step changes
      {0.5, 2},    // on the boundary again: still the lower step
      {0.514, 2},
      {0.516, 3},
      {0.9, 5},    // a far move is taken at once
      {kNan, 5},   // a NaN keeps the step
      {0.0, 0},
  };
  for (const auto& [x, step] : path) EXPECT_EQ(selector.selectWithHysteresis(x), step) << x;
}

TEST(StepSelector, WithoutHysteresisABoundaryValueKeepsTheStepItCameFrom) {
  StepSelector selector;
  selector.init(4, 0.0f);
  selector.select(0.3);
  EXPECT_EQ(selector.selectWithHysteresis(0.5), 1);
  EXPECT_EQ(selector.selectWithHysteresis(0.5000001), 2);
  EXPECT_EQ(selector.selectWithHysteresis(0.5), 2);
  EXPECT_EQ(selector.selectWithHysteresis(0.4999999), 1);
}

}  // namespace
}  // namespace tso
