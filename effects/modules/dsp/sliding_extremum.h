#pragma once
// The minimum or maximum of the last L inputs, as a monotonic queue over two rings (amortised
// constant work per sample). The rings are sized once; pushing never allocates.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tso {

enum class Extremum { Minimum, Maximum };

template <Extremum kind>
class SlidingExtremum {
 public:
  // Allocates rings of the smallest power of two at or above minLength.
  void prepare(std::size_t minLength) {
    std::size_t length = 1;
    while (length < minLength) length <<= 1;
    values_.assign(length, 0.0f);
    indices_.assign(length, 0);
    mask_ = length - 1;
    clear();
  }

  void clear() { head_ = tail_ = counter_ = 0; }

  std::size_t capacity() const { return values_.size(); }

  // Pushes x as the newest of a window of `window` inputs and answers the window's extremum.
  float push(float x, std::int64_t window) {
    while (tail_ > head_ && dominated(values_[std::size_t(tail_ - 1) & mask_], x)) --tail_;
    values_[std::size_t(tail_) & mask_] = x;
    indices_[std::size_t(tail_) & mask_] = counter_;
    ++tail_;
    while (indices_[std::size_t(head_) & mask_] <= counter_ - window) ++head_;
    ++counter_;
    return values_[std::size_t(head_) & mask_];
  }

 private:
  static bool dominated(float last, float x) {
    if constexpr (kind == Extremum::Minimum) return last >= x;
    return x >= last;
  }

  std::vector<float> values_;
  std::vector<std::int64_t> indices_;
  std::size_t mask_ = 0;
  std::int64_t head_ = 0;
  std::int64_t tail_ = 0;
  std::int64_t counter_ = 0;
};

}  // namespace tso
