#pragma once
// A circular buffer of float with a power-of-two length, so that indexing is a mask.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tso {

struct DelayLine {
  std::vector<float> buffer = std::vector<float>(8, 0.0f);
  std::size_t mask = 7;
  std::size_t writeIndex = 0;
  int maxIndex = 4;

  // Allocates: the smallest power of two that holds maxDelay + 4 samples.
  void prepare(int maxDelay) {
    maxIndex = std::max(maxDelay, 1);
    std::size_t capacity = 1;
    while (capacity < std::size_t(maxIndex) + 4) capacity <<= 1;
    buffer.assign(capacity, 0.0f);
    mask = capacity - 1;
    writeIndex = 0;
  }

  void clear() {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
  }

  void push(float x) {
    writeIndex = (writeIndex + 1) & mask;
    buffer[writeIndex] = x;
  }

  // read(0) is the sample pushed last; d is clamped to [0, maxIndex].
  float read(int d) const { return readAt(std::size_t(std::clamp(d, 0, maxIndex))); }

  float readAt(std::size_t d) const { return buffer[(writeIndex - d) & mask]; }

  float readLinear(double d) const {
    d = std::clamp(d, 0.0, double(maxIndex));
    const double whole = std::floor(d);
    const float fraction = float(d - whole);
    const std::size_t i = std::size_t(whole);
    const float a = readAt(i);
    return a + (readAt(i + 1) - a) * fraction;
  }

  // Four-point Catmull-Rom interpolation; d is clamped to [1, maxIndex].
  float readCubic(double d) const {
    d = std::clamp(d, 1.0, double(maxIndex));
    const double whole = std::floor(d);
    const float f = float(d - whole);
    const std::size_t i = std::size_t(whole);
    const float a = readAt(i - 1);
    const float b = readAt(i);
    const float c = readAt(i + 1);
    const float e = readAt(i + 2);
    const float c1 = 0.5f * (c - a);
    const float c2 = a - 2.5f * b + 2.0f * c - 0.5f * e;
    const float c3 = 1.5f * (b - c) + 0.5f * (e - a);
    return ((c3 * f + c2) * f + c1) * f + b;
  }

  // Third-order Lagrange interpolation over the four samples around d; d is clamped to [1, maxIndex].
  float readLagrange(double d) const {
    d = std::clamp(d, 1.0, double(maxIndex));
    const double whole = std::floor(d);
    const float t = float(d - whole);
    const std::size_t n = std::size_t(whole);
    const float newer = readAt(n - 1);
    const float at = readAt(n);
    const float older = readAt(n + 1);
    const float oldest = readAt(n + 2);
    constexpr float kSixth = 0.16666667f;
    return -t * (t - 1.0f) * (t - 2.0f) * kSixth * newer + (t - 1.0f) * (t + 1.0f) * (t - 2.0f) * 0.5f * at -
           (t + 1.0f) * t * (t - 2.0f) * 0.5f * older + (t + 1.0f) * t * (t - 1.0f) * kSixth * oldest;
  }
};

}  // namespace tso
