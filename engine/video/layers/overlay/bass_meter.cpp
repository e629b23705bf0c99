/*
 * Turns each frame's audio block into a smoothed bass level from 0 to 1. BassMeter::update
 * averages bandPower over the two channels, converts it to decibels, compares that with a slowly
 * falling reference and eases the level towards the result. The reference and level carry over
 * between calls, so blocks must arrive in playback order.
 */
#include "engine/video/layers/overlay/bass_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/math/js_math.h"

namespace tessaro::audio_engine::video {

double bandPower(const float* interleaved, int channel, std::size_t frames, std::size_t highestBin,
                 std::vector<double>& window, std::vector<double>& buffer) {
  const double n = static_cast<double>(frames);
  // Rebuilt only when the block length changes.
  if (window.size() != frames) {
    window.resize(frames);
    for (std::size_t k = 0; k < frames; ++k) window[k] = 0.5 - 0.5 * core::jsmath::cos(2 * std::numbers::pi * k / n);
  }
  buffer.resize(frames);
  double weighted = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = interleaved[2 * i + channel];
    buffer[i] = std::isfinite(x) ? x : 0;
    weighted += window[i] * buffer[i];
  }
  // The window sums to n / 2, so this is the window-weighted mean; subtracting it keeps a constant
  // offset from leaking into bin 1.
  const double mean = weighted / (n / 2);
  for (std::size_t i = 0; i < frames; ++i) buffer[i] = window[i] * (buffer[i] - mean);
  double total = 0;
  for (std::size_t k = 1; k <= highestBin; ++k) {
    const double coefficient = 2 * core::jsmath::cos(2 * std::numbers::pi * k / n);
    double s1 = 0;
    double s2 = 0;
    for (double x : buffer) {
      const double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Rounding can push a power near zero slightly negative.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    total += power * (4 / n) * (4 / n);
  }
  // The window spreads a sine over three bins: amplitude 1 centred on bin 3 gives 0.25, 1 and
  // 0.25, and dividing their sum by 1.5 restores 1, or 0 dB.
  return total / 1.5;
}

void BassMeter::update(const float* interleaved, std::size_t count, double sampleRate, double frameSeconds) {
  double loudness = 0;
  // Without samples the loudness is 0 and the reference stays, while the level still falls at its
  // release rate.
  if (count >= 2 && interleaved != nullptr) {
    double db = -120;
    if (count >= 8 && std::isfinite(sampleRate) && sampleRate > 0) {
      const std::size_t frames = count / 2;
      // Counts the bins up to 160 Hz: at 44100 Hz and 1024 frames a bin is about 43 Hz wide, which
      // gives 3.
      const double bins = std::floor(160 / (sampleRate / double(frames)));
      const double highest = std::max(1.0, std::min(bins, std::floor(double(frames) * 0.5)));
      const auto k = static_cast<std::size_t>(highest);  // between 1 and frames / 2
      const double power = (bandPower(interleaved, 1, frames, k, window_, buffer_) +
                            bandPower(interleaved, 0, frames, k, window_, buffer_)) *
                           0.5;
      if (std::isfinite(power) && power > 0) db = std::max(-120.0, 10 * core::jsmath::log10(power));
    }
    const double candidate = std::max(db, -30.0);
    // The first block sets the reference, since it starts as NaN. Louder blocks raise it at once;
    // quieter ones lower it with a 3 s time constant, never below -30 dB.
    if (std::isnan(reference_) || candidate >= reference_) {
      reference_ = candidate;
    } else if (std::isfinite(frameSeconds) && frameSeconds > 0) {
      reference_ += (1 - std::exp(frameSeconds / -3)) * (candidate - reference_);
    }
    // At the reference the loudness is 1, 12 dB below it 0.5, and from 24 dB below it 0.
    loudness = std::clamp((db - std::max(reference_, -30.0)) / 24 + 1, 0.0, 1.0);
    if (!std::isfinite(loudness)) loudness = 0;
  }
  double target = std::clamp(loudness, 0.0, 1.0);
  if (std::isfinite(level_)) {
    // A rise from 0 towards 1 over a frame of 0.04 s reaches about 0.63. Without a usable frame
    // length the level jumps straight to the target.
    const double tau = target > level_ ? 0.04 : 0.15;
    if (std::isfinite(frameSeconds) && frameSeconds > 0)
      target = level_ + (target - level_) * (1 - std::exp(-frameSeconds / tau));
  }
  level_ = target;
}

}  // namespace tessaro::audio_engine::video
