#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace tso::harmonize {

// Leaves doubles uninitialised when a vector grows, so that a matrix that is written in full anyway is
// not zeroed first (for thousands of groups that is hundreds of megabytes). Storage of several huge
// pages is asked to be backed by them: orders read a large matrix at random, one entry a transition,
// and with small pages nearly every such read also misses the address translation caches.
template <typename T>
struct MatrixAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = MatrixAllocator<U>;
  };
  MatrixAllocator() = default;
  template <typename U>
  MatrixAllocator(const MatrixAllocator<U>&) noexcept {}

  static constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

  T* allocate(std::size_t count) {
    if (!onHugePages(count)) return std::allocator<T>::allocate(count);
    const std::size_t bytes = roundedBytes(count);
    void* storage = std::aligned_alloc(hugePageBytes, bytes);
    if (storage == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: where the system has no huge pages to give, the storage stays on small pages.
    ::madvise(storage, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(storage);
  }
  void deallocate(T* storage, std::size_t count) noexcept {
    if (onHugePages(count)) {
      std::free(storage);
    } else {
      std::allocator<T>::deallocate(storage, count);
    }
  }

  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

 private:
  static bool onHugePages(std::size_t count) { return count >= 4 * hugePageBytes / sizeof(T); }
  static std::size_t roundedBytes(std::size_t count) {
    return (count * sizeof(T) + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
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
  std::vector<double, MatrixAllocator<double>> values;
};

}  // namespace tso::harmonize
