#pragma once
// The block both process-boundary benchmarks separate: two stem segments (617,400 frames) of stereo
// tones at 44.1 kHz, planar, and the shared block's size for it (input and four stereo stems).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::bench {

constexpr std::int64_t kTwoSegmentFrames = 617400;
constexpr std::uint64_t kTwoSegmentBlockBytes = 32 * kTwoSegmentFrames;

inline const std::vector<float>& twoSegmentInput() {
  static const std::vector<float> samples = [] {
    std::vector<float> planar(2 * kTwoSegmentFrames);
    for (std::int64_t c = 0; c < 2; ++c) {
      for (std::int64_t n = 0; n < kTwoSegmentFrames; ++n) {
        planar[static_cast<std::size_t>(c * kTwoSegmentFrames + n)] =
            static_cast<float>(0.4 * std::sin(2 * M_PI * (110.0 + 55.0 * c) * static_cast<double>(n) / 44100.0));
      }
    }
    return planar;
  }();
  return samples;
}

}  // namespace tessaro::bench
