#pragma once
// The stem engine's dense tensors: row-major (last axis contiguous), signed 64-bit sizes, of 32-bit
// floats or of complex values (two 32-bit floats, real part first). A tensor owns one block of
// exactly the product of its sizes in elements, allocated once, or adopted together with whatever
// keeps it alive (an ONNX Runtime output value); copying copies the elements into a block of its
// own, moving hands the block over and leaves the source empty (all sizes 0).
#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "stems/core/tensors/block_pool.h"

namespace tessaro::core {

// Frees a tensor's block: its own as raw storage, an adopted or pooled one by letting go of its
// keeper.
struct TensorBlockRelease {
  std::shared_ptr<void> keeper;
  template <typename T>
  void operator()(T* block) const noexcept {
    if (!keeper) ::operator delete[](static_cast<void*>(block));
  }
};

template <typename T, int Rank>
class Tensor {
  static_assert(Rank >= 1 && Rank <= 5);
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  using Element = T;
  using Sizes = std::array<std::int64_t, Rank>;
  static constexpr int kRank = Rank;

  Tensor() noexcept { sizes_.fill(0); }

  // The elements are not cleared: every one must be written before it is read. The block is raw
  // storage, in which the elements (floats, or complex values, which are implicit-lifetime types) are
  // written without being constructed first: a complex block is not zeroed on the way. A large block
  // made inside a BlockPool scope comes from that pool.
  explicit Tensor(const Sizes& sizes) : sizes_(sizes), count_(elementCount(sizes)) {
    if (count_ > 0) {
      std::shared_ptr<void> keeper;
      T* block = static_cast<T*>(BlockPool::take(static_cast<std::size_t>(count_) * sizeof(T), keeper));
      data_ = Block(block, TensorBlockRelease{std::move(keeper)});
    }
  }

  // A block of the product of the sizes in elements that `keeper` keeps alive for as long as the
  // tensor (or the tensor it is moved into) holds it.
  static Tensor adopt(const Sizes& sizes, T* block, std::shared_ptr<void> keeper) {
    const std::int64_t count = elementCount(sizes);
    return Tensor(sizes, count, Block(block, TensorBlockRelease{std::move(keeper)}));
  }

  static Tensor zeros(const Sizes& sizes) { return filled(sizes, T{}); }
  static Tensor filled(const Sizes& sizes, T value) {
    Tensor tensor(sizes);
    std::fill(tensor.data(), tensor.data() + tensor.count_, value);
    return tensor;
  }

  Tensor(const Tensor& other) : Tensor(other.sizes_) {
    if (count_ > 0) std::memcpy(data_.get(), other.data_.get(), bytes());
  }
  Tensor& operator=(const Tensor& other) {
    if (this != &other) *this = Tensor(other);
    return *this;
  }
  Tensor(Tensor&& other) noexcept
      : sizes_(other.sizes_), count_(std::exchange(other.count_, 0)), data_(std::move(other.data_)) {
    other.sizes_.fill(0);
  }
  Tensor& operator=(Tensor&& other) noexcept {
    if (this != &other) {
      sizes_ = other.sizes_;
      count_ = std::exchange(other.count_, 0);
      data_ = std::move(other.data_);
      other.sizes_.fill(0);
    }
    return *this;
  }

  // The same block under other sizes of the same element count: no copy, and this tensor is left
  // empty. Another count throws std::invalid_argument.
  template <int NewRank>
  Tensor<T, NewRank> reshaped(const std::array<std::int64_t, NewRank>& sizes) && {
    if (Tensor<T, NewRank>::elementCount(sizes) != count_) {
      throw std::invalid_argument("Cannot view a tensor under sizes of another element count");
    }
    Tensor<T, NewRank> result(sizes, count_, std::move(data_));
    count_ = 0;
    sizes_.fill(0);
    return result;
  }

  const Sizes& sizes() const noexcept { return sizes_; }
  std::int64_t size(int axis) const noexcept { return sizes_[static_cast<std::size_t>(axis)]; }
  std::int64_t count() const noexcept { return count_; }
  std::size_t bytes() const noexcept { return static_cast<std::size_t>(count_) * sizeof(T); }
  bool empty() const noexcept { return count_ == 0; }

  T* data() noexcept { return data_.get(); }
  const T* data() const noexcept { return data_.get(); }

  // Linear position of an element; no bounds check.
  template <typename... Index>
  std::int64_t offset(Index... index) const noexcept {
    static_assert(sizeof...(Index) == Rank);
    const std::int64_t indices[] = {static_cast<std::int64_t>(index)...};
    std::int64_t position = 0;
    for (int axis = 0; axis < Rank; ++axis) position = position * sizes_[static_cast<std::size_t>(axis)] + indices[axis];
    return position;
  }
  template <typename... Index>
  T& operator()(Index... index) noexcept {
    return data_[static_cast<std::size_t>(offset(index...))];
  }
  template <typename... Index>
  const T& operator()(Index... index) const noexcept {
    return data_[static_cast<std::size_t>(offset(index...))];
  }

  // Elements of a product of sizes whose byte count a block can hold; std::bad_alloc otherwise.
  static std::int64_t elementCount(const Sizes& sizes) {
    for (std::int64_t size : sizes) {
      if (size < 0) throw std::invalid_argument("Tensor size must not be negative");
    }
    std::int64_t count = 1;
    for (std::int64_t size : sizes) {
      if (size == 0) return 0;
      if (count > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(T)) / size) {
        throw std::bad_alloc();
      }
      count *= size;
    }
    return count;
  }

 private:
  template <typename, int>
  friend class Tensor;
  using Block = std::unique_ptr<T[], TensorBlockRelease>;
  Tensor(const Sizes& sizes, std::int64_t count, Block data) noexcept
      : sizes_(sizes), count_(count), data_(std::move(data)) {}

  Sizes sizes_;
  std::int64_t count_ = 0;
  Block data_;
};

using Complex = std::complex<float>;

using FloatTensor1 = Tensor<float, 1>;
using FloatTensor2 = Tensor<float, 2>;
using FloatTensor3 = Tensor<float, 3>;
using FloatTensor4 = Tensor<float, 4>;
using FloatTensor5 = Tensor<float, 5>;
using ComplexTensor3 = Tensor<Complex, 3>;
using ComplexTensor4 = Tensor<Complex, 4>;
using ComplexTensor5 = Tensor<Complex, 5>;

}  // namespace tessaro::core
