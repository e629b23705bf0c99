#pragma once
// A float matrix stored one column per frame: column c is contiguous, its rows in order.
#include <cstddef>
#include <vector>

namespace tessaro::inference::phrases {

struct FrameMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<float> data;

  FrameMatrix() = default;
  FrameMatrix(int rowCount, int colCount)
      : rows(rowCount), cols(colCount), data(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount)) {}

  float* column(int c) { return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows); }
  const float* column(int c) const { return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows); }
  float at(int r, int c) const { return column(c)[r]; }
};

}  // namespace tessaro::inference::phrases
