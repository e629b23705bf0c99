#pragma once
#include <cstdint>
#include <vector>

namespace tso::harmonize {

// A dense matrix of doubles stored row by row, filled with zeros when made.
struct Matrix {
  Matrix() = default;
  Matrix(std::uint64_t rowCount, std::uint64_t columnCount)
      : rows(rowCount), cols(columnCount), values(rowCount * columnCount, 0.0) {}

  double& operator()(std::uint64_t row, std::uint64_t column) { return values[row * cols + column]; }
  double operator()(std::uint64_t row, std::uint64_t column) const { return values[row * cols + column]; }

  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::vector<double> values;
};

}  // namespace tso::harmonize
