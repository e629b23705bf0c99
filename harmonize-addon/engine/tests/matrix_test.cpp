#include "harmonize-addon/engine/matrix.h"

#include <gtest/gtest.h>

#include <utility>

namespace tso::harmonize {
namespace {

// Every entry keeps its own value: row * cols + column + 0.5.
void fillDistinct(Matrix& matrix) {
  for (std::uint64_t r = 0; r < matrix.rows; ++r) {
    for (std::uint64_t c = 0; c < matrix.cols; ++c) matrix(r, c) = static_cast<double>(r * matrix.cols + c) + 0.5;
  }
}

bool holdsDistinct(const Matrix& matrix) {
  for (std::uint64_t r = 0; r < matrix.rows; ++r) {
    for (std::uint64_t c = 0; c < matrix.cols; ++c) {
      if (matrix(r, c) != static_cast<double>(r * matrix.cols + c) + 0.5) return false;
    }
  }
  return true;
}

// Sizes on both sides of where storage moves to huge pages (8 MB), one not a whole number of pages.
TEST(MatrixStorage, SmallAndLargeMatricesStartAtZeroAndKeepEveryEntry) {
  for (const std::uint64_t size : {3u, 1000u, 1024u, 1025u, 3001u}) {
    Matrix matrix(size, size);
    bool zero = true;
    for (const double value : matrix.values) zero = zero && value == 0.0;
    EXPECT_TRUE(zero) << size;
    fillDistinct(matrix);
    EXPECT_TRUE(holdsDistinct(matrix)) << size;
    Matrix unfilled(size, size, Matrix::Unfilled{});
    fillDistinct(unfilled);
    EXPECT_TRUE(holdsDistinct(unfilled)) << size;
  }
}

TEST(MatrixStorage, CopiesAndMovesBetweenSmallAndLargeStorage) {
  Matrix large(1500, 1500, Matrix::Unfilled{});
  fillDistinct(large);
  Matrix small(4, 4);
  fillDistinct(small);

  Matrix copy = large;
  EXPECT_TRUE(holdsDistinct(copy));
  copy = small;  // kept in the large storage, which is given back with the copy
  EXPECT_TRUE(holdsDistinct(copy));
  EXPECT_EQ(copy.values.size(), 16u);
  small = large;  // small storage given back, large taken
  EXPECT_TRUE(holdsDistinct(small));

  const double* storage = large.values.data();
  Matrix moved = std::move(large);
  EXPECT_EQ(moved.values.data(), storage);
  EXPECT_TRUE(holdsDistinct(moved));
  large = Matrix(2, 3);
  EXPECT_EQ(large.values.size(), 6u);
}

}  // namespace
}  // namespace tso::harmonize
