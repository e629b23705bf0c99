#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::codec {

// What a decoder started at an entry needs to give its resampler the history and phase that a
// decode from the start has there.
struct ResumePoint {
  // Per channel, the last input samples (at most 64) decoded before the entry's frame, in the
  // codec's own sample format.
  std::vector<std::vector<std::uint8_t>> carriedSamples;
  std::int32_t sampleCount = 0;    // samples per channel in the carried vectors
  std::int64_t inputPosition = 0;  // decoded input samples per channel before the entry's frame

  bool operator==(const ResumePoint&) const = default;
};

}  // namespace tessaro::audio_engine::codec
