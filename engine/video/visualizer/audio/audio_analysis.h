#pragma once
// The frame's audio as presets see it: two smoothed half-rate channels of 512 signed bytes for the
// waveforms, the spectrum of the mono bytes, and on demand the spectra of each channel.
#include <array>
#include <cstdint>
#include <span>

#include "engine/video/visualizer/audio/fft.h"

namespace tessaro::audio_engine::video::bc {

class AudioAnalysis {
 public:
  static constexpr std::size_t kBytes = 1024;
  static constexpr std::size_t kHalf = 512;

  // The frame's time-domain bytes (128 is silence); bytes past a span's end count as 0.
  void update(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
              std::span<const std::uint8_t> right);
  // Computed from the channel's signed bytes on first request after an update.
  const std::array<float, Fft::kSamplesOut>& spectrumL();
  const std::array<float, Fft::kSamplesOut>& spectrumR();

  std::array<std::int8_t, kHalf> timeArrayL{};
  std::array<std::int8_t, kHalf> timeArrayR{};
  std::array<float, Fft::kSamplesOut> spectrum{};

 private:
  Fft fft_;
  std::array<float, Fft::kSamplesOut> spectrumL_{};
  std::array<float, Fft::kSamplesOut> spectrumR_{};
  bool spectrumLStale_ = true;
  bool spectrumRStale_ = true;
  std::array<std::uint8_t, kBytes> timeBytes_{}, timeBytesL_{}, timeBytesR_{};
  std::array<std::int8_t, kBytes> signedBytes_{}, signedL_{}, signedR_{};
  std::array<std::int8_t, kBytes> smoothedL_{}, smoothedR_{};
};

}  // namespace tessaro::audio_engine::video::bc
