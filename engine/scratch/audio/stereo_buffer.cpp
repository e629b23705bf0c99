/*
 * Allocates silent stereo channels and mixes source frames into them under a linear gain ramp,
 * adding to what is already there so that calls can be layered.
 */
#include "engine/scratch/audio/stereo_buffer.h"

#include <algorithm>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::scratch {

// The clamp comes before the cast, since a negative count would become a huge unsigned size.
StereoBuffer::StereoBuffer(std::int64_t frames)
    : left(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)), 0.0f),
      right(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)), 0.0f) {}

StereoBuffer StereoBuffer::ofFrames(double frames) { return StereoBuffer(core::saturatingCast<std::int64_t>(frames)); }

void StereoBuffer::addRamped(const float* sourceLeft, const float* sourceRight, std::int64_t count, double g0,
                             double g1) {
  const std::int64_t n = std::min<std::int64_t>(count, frames());
  if (n <= 0) return;
  // Dividing by n, not n - 1, makes four frames from 0 to 1 use 0, 0.25, 0.5 and 0.75. A single
  // frame uses g0.
  const double step = n >= 2 ? (g1 - g0) / static_cast<double>(n) : 0.0;
  double gain = g0;
  for (std::int64_t i = 0; i < n; ++i, gain += step) {
    const auto at = static_cast<std::size_t>(i);
    left[at] = static_cast<float>(left[at] + static_cast<double>(sourceLeft[at]) * gain);
    right[at] = static_cast<float>(right[at] + static_cast<double>(sourceRight[at]) * gain);
  }
}

}  // namespace tessaro::audio_engine::scratch
