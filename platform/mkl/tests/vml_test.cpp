/*
 * Checks the element-wise logarithm on ordinary values, zero and a negative one, and its handling
 * of the count.
 */
#include "platform/mkl/vml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessaro::platform::mkl {
namespace {

TEST(Vml, NaturalLogarithmOfEachElement) {
  std::vector<float> values{1.0f, std::exp(2.0f), 0.5f, 0.0f, -1.0f, 7.0f};
  std::vector<float> out(values.size(), 99.0f);
  // Five of the six elements are processed, so the last keeps its marker 99.
  vsLn(5, values.data(), out.data());
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], std::log(0.5f));
  EXPECT_EQ(out[3], -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(out[4]));
  EXPECT_EQ(out[5], 99.0f);  // past n

  vsLn(2, values.data(), values.data());  // in place
  EXPECT_FLOAT_EQ(values[1], 2.0f);
  // With a count of zero neither pointer is read.
  vsLn(0, nullptr, nullptr);
}

}  // namespace
}  // namespace tessaro::platform::mkl
