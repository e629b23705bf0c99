/*
 * Turns a block of stereo samples into the smoothed levels that the overlay shapes are drawn from.
 * The analyser's update passes the block to spectrumBands, which windows it, runs the transform
 * and folds the bins into dB bands; update then scales these against followed peaks, smooths them
 * and adds the bass energy to the history. The peaks, bands, history and phase carry over from
 * call to call, so blocks must arrive in playing order with the time that passed between them.
 * reduceBands keeps no state.
 */
#include "engine/video/elements/live_audio_analyser.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessaro::audio_engine::video {
namespace {

constexpr std::size_t kPoints = 2048;

// Holds the twiddle factors for half a turn and the 11-bit reversed index of each point, as 2048
// is 2 to the 11th: 1 maps to 1024 and 3 to 1536.
struct FftTables {
  std::array<double, kPoints / 2> cosines;
  std::array<double, kPoints / 2> sines;
  std::array<std::uint16_t, kPoints> reversed;

  FftTables() {
    for (std::size_t k = 0; k < kPoints / 2; ++k) {
      const double angle = -2 * std::numbers::pi * double(k) / kPoints;
      cosines[k] = std::cos(angle);
      sines[k] = std::sin(angle);
    }
    for (std::size_t i = 0; i < kPoints; ++i) {
      std::size_t r = 0;
      for (int bit = 0; bit < 11; ++bit) r |= ((i >> bit) & 1u) << (10 - bit);
      reversed[i] = static_cast<std::uint16_t>(r);
    }
  }
};

const FftTables& tables() {
  static const FftTables made;  // made once, even when several exports start together
  return made;
}

double largestOf(const double* begin, const double* end) { return *std::max_element(begin, end); }

}  // namespace

LiveAudioAnalyser::LiveAudioAnalyser()
    : peak_(std::numeric_limits<double>::quiet_NaN()), bassPeak_(std::numeric_limits<double>::quiet_NaN()) {}

void fft2048(std::array<double, 2048>& real, std::array<double, 2048>& imag) {
  const FftTables& table = tables();
  for (std::size_t i = 0; i < kPoints; ++i) {
    const std::size_t j = table.reversed[i];
    // Swapping just when j is above i handles each pair once; without the test the second visit
    // would undo the first.
    if (j > i) {
      std::swap(real[i], real[j]);
      std::swap(imag[i], imag[j]);
    }
  }
  for (std::size_t span = 2; span <= kPoints; span *= 2) {
    const std::size_t half = span / 2;
    // The stride through the shared table: a span of 2 uses entry 0 alone, a span of 2048 every
    // entry, and step * j stays below 1024.
    const std::size_t step = kPoints / span;
    for (std::size_t group = 0; group < kPoints; group += span) {
      for (std::size_t j = 0; j < half; ++j) {
        const double wr = table.cosines[step * j];
        const double wi = table.sines[step * j];
        const std::size_t a = group + j;
        const std::size_t b = a + half;
        const double tr = wr * real[b] - wi * imag[b];
        const double ti = wr * imag[b] + wi * real[b];
        real[b] = real[a] - tr;
        imag[b] = imag[a] - ti;
        real[a] += tr;
        imag[a] += ti;
      }
    }
  }
}

std::array<double, kLiveBands> spectrumBands(const float* interleaved, std::size_t frames, int sampleRate) {
  const std::size_t half = frames / 2;
  const std::size_t n = std::min(half, kPoints);
  std::array<double, kPoints> real{};
  std::array<double, kPoints> imag{};
  double windowSum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t frame = half - n + i;
    // The half-sample offset keeps the window symmetric and above zero at both ends; two samples
    // get a weight of 0.5 each.
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / double(n));
    real[i] = (double(interleaved[2 * frame]) + double(interleaved[2 * frame + 1])) * w * 0.5;
    windowSum += w;
  }
  fft2048(real, imag);
  // Dividing by the window's sum makes a sine of amplitude 1 on a bin read about 1, however short
  // the block; the lower limit avoids a division by zero when no sample was used.
  const double scale = 2 / std::max(windowSum, 1e-9);
  auto magnitude = [&](std::size_t k) { return std::hypot(real[k], imag[k]) * scale; };
  const double binWidth = double(sampleRate) / kPoints;
  const double ratio = 16000.0 / 35.0;
  std::array<double, kLiveBands> levels{};
  for (std::size_t i = 0; i < kLiveBands; ++i) {
    const double lo = 35 * std::pow(ratio, double(i) / kLiveBands);
    const double hi = 35 * std::pow(ratio, double(i + 1) / kLiveBands);
    const double centre = std::sqrt(lo * hi);
    // A low band can fall between two bins. At 48 kHz bins are 23.44 Hz apart and band 0 runs from
    // 35 to about 39.8 Hz, so first is 2 and last is 1, and the level is interpolated between bins
    // 1 and 2 instead. Bands beyond the last bin read bin 1023.
    const double first = std::ceil(lo / binWidth);
    const double last = std::min(1023.0, std::floor(hi / binWidth));
    double value = 0;
    if (last >= first) {
      for (auto k = static_cast<std::size_t>(first); k <= static_cast<std::size_t>(last); ++k) {
        value = std::max(value, magnitude(k));
      }
    } else {
      const double u = std::min(1023.0, centre / binWidth);
      const auto k = static_cast<std::size_t>(std::floor(u));
      value = magnitude(k) + (u - double(k)) * (magnitude(std::min<std::size_t>(k + 1, 1023)) - magnitude(k));
    }
    // The floor of 1e-7 keeps the logarithm finite and puts silence at -140 dB before the tilt.
    levels[i] = 20 * std::log10(std::max(1e-7, value)) + 4.5 * std::log2(centre / 1000);
  }
  return levels;
}

LiveAnalysis LiveAudioAnalyser::update(const float* interleaved, std::size_t frames, int sampleRate,
                                       double frameSeconds) {
  const double dt = std::clamp(std::isfinite(frameSeconds) ? frameSeconds : 0.0, 0.0, 0.1);
  const bool sound = interleaved != nullptr && frames >= 4 && sampleRate > 0;
  std::array<double, kLiveBands> raw{};
  double energy = 0;
  if (sound) {
    raw = spectrumBands(interleaved, frames, sampleRate);
    // A peak jumps up at once and sinks with a 4 s time constant. The comparison is false while
    // followed is not a number, so the first measurement is taken as it is.
    auto follow = [dt](double& followed, double level) {
      if (followed > level) {
        followed += (level - followed) * (1 - std::exp(-dt / 4));
      } else {
        followed = level;
      }
    };
    // The floor of -36 dB stops near silence from being scaled up to full level.
    follow(peak_, std::max(largestOf(raw.data(), raw.data() + kLiveBands), -36.0));
    const double bass = largestOf(raw.data(), raw.data() + 10);
    follow(bassPeak_, std::max(bass, -36.0));
    // Bass at its followed peak gives 1, 12 dB below gives 0.5 to the power 1.5, about 0.35, and
    // 24 dB below gives 0.
    energy = std::pow(std::min(1.0, std::max(0.0, (bass - bassPeak_ + 24) / 24)), 1.5);
  }
  for (std::size_t i = 0; i < kLiveBands; ++i) {
    // Full level starts 6 dB below the peak and zero lies 42 dB below it; a band 24 dB below gives
    // 0.5 to the power 1.25, about 0.42. Without sound the bands fall towards 0.
    const double target =
        sound ? std::pow(std::min(1.0, std::max(0.0, (raw[i] - (peak_ - 6) + 36) / 36)), 1.25) : 0.0;
    const double tau = target > bands_[i] ? 0.02 : 0.2;
    bands_[i] += (target - bands_[i]) * (1 - std::exp(-dt / tau));
  }
  phase_ += dt * 15;
  // dt is at most 0.1 s, or 1.5 slots, so this opens at most two slots. Pushing before erasing
  // keeps the history from ever being empty, which back() below relies on.
  while (phase_ >= 1) {
    history_.push_back(0);
    if (history_.size() >= kMaxHistory + 1) history_.erase(history_.begin());
    phase_ -= 1;
  }
  history_.back() = std::max(history_.back(), energy);
  return {bands_, history_, phase_};
}

std::vector<double> reduceBands(std::span<const double> values, std::size_t count) {
  std::vector<double> out(count, 0.0);
  const std::size_t size = values.size();
  if (count == 0) return out;
  for (std::size_t i = 0; i < count; ++i) {
    // The shares round outwards, so neighbours may overlap and no input is skipped: 48 values into
    // 32 give output 1 the inputs 1 and 2. The minimum of one index repeats inputs when count
    // exceeds the size, and the check against size yields 0 for empty input.
    const std::size_t lo = i * size / count;
    const std::size_t hi = std::max(lo + 1, ((i + 1) * size + count - 1) / count);
    double largest = 0;
    for (std::size_t k = lo; k < hi; ++k) largest = std::max(largest, k < size ? values[k] : 0.0);
    out[i] = largest;
  }
  return out;
}

}  // namespace tessaro::audio_engine::video
