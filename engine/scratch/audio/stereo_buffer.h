#pragma once
// Rendered stereo scratch audio: two float channels of equal length, zeros where nothing is written.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::scratch {

struct StereoBuffer {
  StereoBuffer() = default;
  explicit StereoBuffer(std::int64_t frames);
  // A count given as a double is truncated; NaN and negative counts give none.
  static StereoBuffer ofFrames(double frames);

  std::int64_t frames() const { return static_cast<std::int64_t>(left.size()); }

  // Adds `count` source frames (at most the buffer's length) with a gain ramping linearly from
  // g0 at the first frame towards g1, which the next frame after them would have.
  void addRamped(const float* sourceLeft, const float* sourceRight, std::int64_t count, double g0, double g1);

  std::vector<float> left, right;
};

}  // namespace tessaro::audio_engine::scratch
