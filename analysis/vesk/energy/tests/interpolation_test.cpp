#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/vesk/interpolation.h"

namespace Vesk {
namespace {

TEST(ValueAtFraction, InterpolatesSortedValues) {
  const std::vector<float> values = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  struct Case {
    std::size_t n;
    double x;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{0, 0.5, 0.0}, Case{1, 0.9, 1.0}, Case{5, -1.0, 1.0}, Case{5, nan, 1.0},
                        Case{5, 0.0, 1.0}, Case{5, 0.5, 4.0}, Case{5, 0.625, 6.0}, Case{5, 1.0, 16.0},
                        Case{5, 3.0, 16.0}, Case{2, 0.3, 1.3}}) {
    EXPECT_NEAR(valueAtFraction(values.data(), c.n, c.x), c.expected, 1e-12) << c.n << " " << c.x;
  }
}

TEST(CubicSample, CatmullRomWithMirroredStart) {
  const std::vector<float> ramp = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  // A straight line through the samples is reproduced between them.
  EXPECT_NEAR(cubicSample(ramp.data(), ramp.size(), 2.25), 2.25, 1e-12);
  EXPECT_NEAR(cubicSample(ramp.data(), ramp.size(), 3.0), 3.0, 1e-12);
  // floor(x) + 2 must lie inside: 3.9 reads up to index 5, 4.0 would need index 6.
  EXPECT_NEAR(cubicSample(ramp.data(), ramp.size(), 3.5), 3.5, 1e-12);
  EXPECT_EQ(cubicSample(ramp.data(), ramp.size(), 4.0), 0.0);
  EXPECT_EQ(cubicSample(ramp.data(), ramp.size(), -1.5), 0.0);
  EXPECT_EQ(cubicSample(ramp.data(), 3, 0.5), 0.0);
  EXPECT_EQ(cubicSample(ramp.data(), ramp.size(), std::numeric_limits<double>::quiet_NaN()), 0.0);
  // At x = -0.5 the samples -2, -1, 0, 1 mirror to 2, 1, 0, 1: p0 = 2, p1 = 1, p2 = 0, p3 = 1.
  const double t = 0.5;
  const double expected = 1.0 + 0.5 * t * (0.0 - 2.0) + t * t * (2.0 - 2.5 + 0.0 - 0.5) + t * t * t * (1.5 * 1.0 + 0.5 * -1.0);
  EXPECT_NEAR(cubicSample(ramp.data(), ramp.size(), -0.5), expected, 1e-12);
  // Between integer positions a peak is smoothed, not linear.
  const std::vector<double> spike = {0.0, 0.0, 1.0, 0.0, 0.0};
  EXPECT_NEAR(cubicSample(spike.data(), spike.size(), 1.5), 0.5625, 1e-12);
}

}  // namespace
}  // namespace Vesk
