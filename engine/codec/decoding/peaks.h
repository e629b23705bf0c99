#pragma once
// Reduces an audio file to a number of waveform values for drawing: decoded, mixed to mono and cut
// by position into equal bins, each the mean absolute sample of its bin. Sparse mode decodes only
// some packets in a fixed cycle, which makes long files fast at the cost of exactness.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::codec {

struct Peaks {
  std::vector<float> peaks;
  double duration = 0;         // seconds
  std::int32_t sampleRate = 0; // the decoder's
};

// Throws std::runtime_error on failure and core::Cancelled once the flag is set (checked per packet).
Peaks computePeaks(const std::string& path, std::uint32_t peakCount, bool sparse, const std::atomic<bool>* cancel);

}  // namespace tessaro::audio_engine::codec
