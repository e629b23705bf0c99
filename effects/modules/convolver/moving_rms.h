#pragma once
// The RMS of the last L pushed powers, over a ring of fixed-point values (power x 2^36) so that the
// running sum never drifts. The window length glides towards its target by at most 4 per push.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tso::convolver {

class MovingRms {
 public:
  // Allocates a ring for windows up to maxLength.
  void prepare(int maxLength) {
    std::int64_t size = 1;
    while (size < std::int64_t(maxLength) + 2) size <<= 1;
    ring_.assign(std::size_t(size), 0);
    mask_ = size - 1;
    capacity_ = maxLength < 2 ? 1 : maxLength;
    reset();
  }

  void reset() {
    std::fill(ring_.begin(), ring_.end(), 0);
    count_ = 0;
    sum_ = 0;
    currentLength_ = 1;
  }

  void setTarget(std::int64_t window) {
    targetLength_ = window > capacity_ ? capacity_ : (window > 0 ? std::int32_t(window) : 1);
  }

  // Pushes a mean power (at most 64 counts) and answers the RMS of the window.
  float push(double power) {
    constexpr double kScale = 68719476736.0;  // 2^36
    const std::int64_t v = std::int64_t(std::min(power, 64.0) * kScale);
    ring_[std::size_t(count_ & mask_)] = v;
    std::int64_t length = currentLength_;
    sum_ += v - ring_[std::size_t((count_ - length) & mask_)];
    ++count_;
    for (int i = 0; i < 4 && length > targetLength_; ++i) {
      sum_ -= ring_[std::size_t((count_ - length) & mask_)];
      --length;
    }
    for (int i = 0; i < 4 && length < targetLength_; ++i) {
      ++length;
      sum_ += ring_[std::size_t((count_ - length) & mask_)];
    }
    currentLength_ = std::int32_t(length);
    return sum_ > 0 ? float(std::sqrt(double(sum_) / (double(length) * kScale))) : 0.0f;
  }

  std::int32_t currentLength() const { return currentLength_; }
  std::int32_t targetLength() const { return targetLength_; }
  std::int32_t capacity() const { return capacity_; }

 private:
  std::vector<std::int64_t> ring_ = std::vector<std::int64_t>(1, 0);
  std::int64_t mask_ = 0;
  std::int64_t count_ = 0;
  std::int64_t sum_ = 0;
  std::int32_t currentLength_ = 1;
  std::int32_t targetLength_ = 1;
  std::int32_t capacity_ = 1;
};

}  // namespace tso::convolver
