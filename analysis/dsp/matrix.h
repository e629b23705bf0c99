/*
 * Holds a matrix in one contiguous block, so that a row can be handed on as a plain pointer.
 */
#pragma once
// A dense float matrix stored row after row: at(r, c) = data[r x cols + c].
#include <cstddef>
#include <vector>

namespace tessaro::inference::dsp {

// Nothing ties rows and cols to the size of data; code that changes one must change the others.
struct Matrix {
  int rows = 0;
  int cols = 0;
  std::vector<float> data;

  Matrix() = default;
  Matrix(int rowCount, int colCount)
      : rows(rowCount), cols(colCount), data(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount)) {}

  // Indices are not checked. The casts come before the product, which could overflow an int.
  float& at(int r, int c) { return data[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)]; }
  float at(int r, int c) const { return data[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)]; }
  float* row(int r) { return data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols); }
  const float* row(int r) const { return data.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols); }
};

}  // namespace tessaro::inference::dsp
