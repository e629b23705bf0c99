/*
 * Checks the linked BLAS library through its C interface, comparing small matrix products with
 * results worked out by hand.
 */
#include "platform/mkl/blas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Blas, SerialOpenBlasIsTheOneLoaded) { EXPECT_EQ(openblas_get_parallel(), 0); }

TEST(Blas, MatrixProductsOfTheCInterface) {
  // A (2 x 3) x B (3 x 2), row-major, then C = 2 AB + 1 C.
  const std::vector<float> a{1, 2, 3, 4, 5, 6};
  const std::vector<float> b{7, 8, 9, 10, 11, 12};
  std::vector<float> c{1, 1, 1, 1};
  // Row 0 of A times column 0 of B is 7 + 18 + 33 = 58, so c[0] = 2 * 58 + 1 = 117.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 2, 3, 2.0f, a.data(), 3, b.data(), 2, 1.0f, c.data(), 2);
  EXPECT_EQ(c, (std::vector<float>{117, 129, 279, 309}));

  const std::vector<float> x{1, -1, 2};
  std::vector<float> y{0, 0};
  cblas_sgemv(CblasRowMajor, CblasNoTrans, 2, 3, 1.0f, a.data(), 3, x.data(), 1, 0.0f, y.data(), 1);
  EXPECT_EQ(y, (std::vector<float>{5, 11}));
  std::vector<float> z{0, 0, 0};
  // Transposed, A takes the y = {5, 11} computed above: z[0] = 1 * 5 + 4 * 11 = 49.
  cblas_sgemv(CblasRowMajor, CblasTrans, 2, 3, 1.0f, a.data(), 3, y.data(), 1, 0.0f, z.data(), 1);
  EXPECT_EQ(z, (std::vector<float>{49, 65, 81}));
}

}  // namespace
