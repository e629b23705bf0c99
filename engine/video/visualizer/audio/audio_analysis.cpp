/*
 * Turns unsigned audio bytes into signed samples, smoothed half-length waveforms and spectra. Each
 * update computes the mono spectrum at once and marks the left and right ones stale; their getters
 * run the transform on first use and then reuse the result.
 */
#include "engine/video/visualizer/audio/audio_analysis.h"

#include <algorithm>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Longer input is cut off and shorter input is filled with 0, which becomes -128 once centred, not
// silence.
void copyPadded(std::span<const std::uint8_t> from, std::array<std::uint8_t, AudioAnalysis::kBytes>& to) {
  const auto count = std::min(from.size(), to.size());
  std::copy_n(from.begin(), count, to.begin());
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(count), to.end(), std::uint8_t{0});
}

// An Int8Array store: ToInt32, then the low 8 bits as signed.
std::int8_t int8Store(double value) { return static_cast<std::int8_t>(jsmath::toInt32(value)); }

}  // namespace

void AudioAnalysis::update(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
                           std::span<const std::uint8_t> right) {
  copyPadded(mono, timeBytes_);
  copyPadded(left, timeBytesL_);
  copyPadded(right, timeBytesR_);
  for (std::size_t j = 0; j < kBytes; ++j) {
    // The first sample has no predecessor, so it's averaged with itself.
    const std::size_t p = j == 0 ? 0 : j - 1;
    signedBytes_[j] = int8Store(timeBytes_[j] - 128.0);
    signedL_[j] = int8Store(timeBytesL_[j] - 128.0);
    signedR_[j] = int8Store(timeBytesR_[j] - 128.0);
    // The store truncates towards zero: samples -3 and 0 average to -1.5 and give -1.
    smoothedL_[j] = int8Store(0.5 * (signedL_[j] + signedL_[p]));
    smoothedR_[j] = int8Store(0.5 * (signedR_[j] + signedR_[p]));
    if (j % 2 == 0) {
      timeArrayL[j / 2] = smoothedL_[j];
      timeArrayR[j / 2] = smoothedR_[j];
    }
  }
  spectrum = fft_.transform(signedBytes_);
  spectrumLStale_ = true;
  spectrumRStale_ = true;
}

// The reference points at the cached member, so its contents change when a call after the next
// update recomputes it.
const std::array<float, Fft::kSamplesOut>& AudioAnalysis::spectrumL() {
  if (spectrumLStale_) {
    spectrumL_ = fft_.transform(signedL_);
    spectrumLStale_ = false;
  }
  return spectrumL_;
}

const std::array<float, Fft::kSamplesOut>& AudioAnalysis::spectrumR() {
  if (spectrumRStale_) {
    spectrumR_ = fft_.transform(signedR_);
    spectrumRStale_ = false;
  }
  return spectrumR_;
}

}  // namespace tessaro::audio_engine::video::bc
