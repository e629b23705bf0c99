#pragma once
// The bass level of each frame, relative to its recent peak within 24 dB, with 40 ms attack and
// 150 ms release: it drives the vignette and the "audio-frame" element.
#include <cstddef>
#include <limits>
#include <vector>

namespace tessaro::audio_engine::video {

// The power of one channel's bins 1 to highestBin (Hann-windowed Goertzel), from frames interleaved
// stereo sample frames; window caches the window of the last length.
double bandPower(const float* interleaved, int channel, std::size_t frames, std::size_t highestBin,
                 std::vector<double>& window, std::vector<double>& buffer);

class BassMeter {
 public:
  // count is the number of floats in the block (two per sample frame).
  void update(const float* interleaved, std::size_t count, double sampleRate, double frameSeconds);

  double level() const noexcept { return level_; }
  double referenceDb() const noexcept { return reference_; }

 private:
  double level_ = 0;
  double reference_ = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> window_;
  std::vector<double> buffer_;
};

}  // namespace tessaro::audio_engine::video
