#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace tso::harmonize {

// Leaves doubles uninitialised when a vector grows, so that a matrix that is written in full anyway is
// not zeroed first (for thousands of groups that is hundreds of megabytes).
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// A dense matrix of doubles stored row by row, filled with zeros when made.
struct Matrix {
  // Tag of the constructor that leaves the entries for the caller to write, row by row on any thread.
  struct Unfilled {};

  Matrix() = default;
  Matrix(std::uint64_t rowCount, std::uint64_t columnCount)
      : rows(rowCount), cols(columnCount), values(rowCount * columnCount, 0.0) {}
  Matrix(std::uint64_t rowCount, std::uint64_t columnCount, Unfilled)
      : rows(rowCount), cols(columnCount), values(rowCount * columnCount) {}

  double& operator()(std::uint64_t row, std::uint64_t column) { return values[row * cols + column]; }
  double operator()(std::uint64_t row, std::uint64_t column) const { return values[row * cols + column]; }

  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::vector<double, DefaultInitAllocator<double>> values;
};

}  // namespace tso::harmonize
