#pragma once
// An allocator of 64-byte aligned blocks: FFTW runs its SIMD plans only on arrays aligned for the
// widest vectors it uses, and the DFT layer falls back to slower plans for any other array.
#include <cstddef>
#include <new>
#include <vector>

namespace tessaro::dsp {

template <typename T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
  void deallocate(T* block, std::size_t) noexcept { ::operator delete(block, kAlignment); }

  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace tessaro::dsp
