#pragma once
// The overlay elements' view of the music at each video frame: 48 band levels from 35 Hz to 16 kHz
// on a 0 to 1 scale that follows the loudest band, smoothed with a fast rise and a slow fall, and a
// short history of the bass energy in slots of 1/15 s.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tessaro::audio_engine::video {

inline constexpr std::size_t kLiveBands = 48;

struct LiveAnalysis {
  std::span<const double> bands;    // 48 levels, 0 to 1
  std::span<const double> history;  // bass energy per slot, newest last
  double phase = 0;                 // how far the newest slot has run, 0 to 1
};

class LiveAudioAnalyser {
 public:
  static constexpr std::size_t kMaxHistory = 65;

  LiveAudioAnalyser();

  // interleaved holds frames stereo sample frames (only the current block's). The answer refers to
  // the analyser's storage until the next update.
  LiveAnalysis update(const float* interleaved, std::size_t frames, int sampleRate, double frameSeconds);

  double peak() const noexcept { return peak_; }
  double bassPeak() const noexcept { return bassPeak_; }

 private:
  std::array<double, kLiveBands> bands_{};
  std::vector<double> history_{0.0};
  double phase_ = 0;
  double peak_;      // dB, not a number until the first measurement
  double bassPeak_;  // dB of the ten lowest bands
};

// The 48 raw band levels in dB, tilted by 4.5 dB per octave about 1 kHz, from a Hann-windowed
// 2048-point transform of the (at most 2048) sample frames that end at the block's middle.
std::array<double, kLiveBands> spectrumBands(const float* interleaved, std::size_t frames, int sampleRate);

// The forward radix-2 transform of 2048 points in place (negative exponent, unscaled).
void fft2048(std::array<double, 2048>& real, std::array<double, 2048>& imag);

// count values, each the largest of 0 and its share of the input.
std::vector<double> reduceBands(std::span<const double> values, std::size_t count);

}  // namespace tessaro::audio_engine::video
