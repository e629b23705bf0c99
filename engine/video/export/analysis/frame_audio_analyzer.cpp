/*
 * Computes the bars, level and time bytes that FrameAudio carries for a frame. analyze() copies
 * the channels into left_ and right_; with full analysis, analyzeSpectrum() then runs transform()
 * on each channel, weights and smooths the magnitudes into smoothed_, turns them into decibel
 * heights in display_ and blurs those. smoothed_ feeds back into the next analysis, so the results
 * depend on the order of the blocks. The constructor derives weights_ from the tables below.
 */
#include "engine/video/export/analysis/frame_audio_analyzer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr std::size_t kTablePoints = 31;
// Ascending, as the search in loudnessLevel() requires; each entry pairs with the kLevels entry at
// the same index.
constexpr double kFrequencies[kTablePoints] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,  200,
                                               250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000, 2500,
                                               3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
constexpr double kLevels[kTablePoints] = {79.88, 75.152, 70.536, 66.104, 62.224, 60.6564, 59.5776, 57.933,
                                          54.531, 53.865, 53.41,  50.4,   47.58,  44.98,   43.05,   41.34,
                                          40.06,  40.01,  41.82,  42.51,  39.23,  36.51,   35.61,   36.65,
                                          40.01,  45.83,  51.8,   54.28,  51.49,  51.96,   92.77};

double loudnessLevel(double frequency) {
  // The first segment whose upper end lies above the frequency; below 25 Hz the first one extrapolates.
  for (std::size_t j = 0; j + 1 < kTablePoints; ++j) {
    // At 1000 Hz the strict comparison picks the segment 1000 to 1250 with d = 0, giving 40.01. At
    // 0 Hz d is -4, so the result is 5 x 79.88 - 4 x 75.152 = 98.792.
    if (kFrequencies[j + 1] > frequency) {
      const double d = (frequency - kFrequencies[j]) / (kFrequencies[j + 1] - kFrequencies[j]);
      return (1 - d) * kLevels[j] + d * kLevels[j + 1];
    }
  }
  // Reached from 20000 Hz on, which is bars 929 to 1023; their weight becomes 0.001.
  return 100;
}

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Maps -1 to 0, 0 to 128 and 1 to 255, then wraps instead of clamping: 1.01 gives 256 and so byte
// 0. The fmod comes before the cast because converting a double outside the byte's range is
// undefined.
std::uint8_t timeByte(double sample) {
  const double value = std::fabs(std::floor((sample + 1) * 0.5 * 255 + 0.5));
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint8_t>(std::fmod(value, 256.0));
}

}  // namespace

FrameAudioAnalyzer::FrameAudioAnalyzer(std::int32_t sampleRate, std::int32_t width, std::int32_t height)
    : sampleRate_(sampleRate), width_(width), height_(height), left_(2048, 0.0f), right_(2048, 0.0f),
      blockFrames_(2048) {
  for (std::size_t i = 0; i < kBars; ++i) {
    const double frequency = static_cast<double>(i) * 21.533203125;
    const double level = jsmath::fround(loudnessLevel(frequency));
    // A level of 40 weighs 1, and each 20 above it divides by ten; bar 0, at 98.792, gets about
    // 0.00115.
    weights_[i] = jsmath::fround(core::jsmath::pow(10, (40 - level) / 20));
  }
}

void FrameAudioAnalyzer::analyze(const BlockViews& views, const SettingsRecord& settings, bool fullAnalysis,
                                 FrameAudio& out) {
  if (views.hasAudio) {
    const std::size_t frames = views.left.size();
    // The buffers grow but do not shrink. Growing may move them, which ends the sample views
    // handed out earlier.
    if (left_.size() < frames) {
      left_.resize(frames, 0.0f);
      right_.resize(frames, 0.0f);
    }
    std::copy(views.left.begin(), views.left.end(), left_.begin());
    std::copy_n(views.right.begin(), std::min(views.right.size(), frames), right_.begin());
    // The block's own count: the vectors keep older samples past it, which must not be drawn.
    blockFrames_ = frames;
    if (fullAnalysis) {
      analyzeSpectrum(views.interleaved, settings.spectrumAnalyzerIntensity, settings.spectrumAnalyzerBlur);
    }
  }

  // The time bytes start at the block's middle: samples 1024 to 2047 of 2048 frames. With 1500
  // frames they start at 750, and the last 274 bytes read silence, 128.
  const std::size_t half = blockFrames_ / 2;
  for (std::size_t i = 0; i < kBars; ++i) {
    const std::size_t at = half + i;
    out.timeBytesLeft[i] = timeByte(at < blockFrames_ ? left_[at] : 0.0);
    out.timeBytesRight[i] = timeByte(at < blockFrames_ ? right_[at] : 0.0);
  }
  out.spectrumLeft = display_[0];
  out.spectrumRight = display_[1];
  out.smoothedLeft = smoothed_[0];
  out.smoothedRight = smoothed_[1];
  out.level = level_;
  out.samplesLeft = {left_.data(), blockFrames_};
  out.samplesRight = {right_.data(), blockFrames_};
}

void FrameAudioAnalyzer::analyzeSpectrum(std::span<const float> interleaved, double intensity, double blurRadius) {
  const std::size_t floats = interleaved.size();
  const std::size_t n = floats / 2;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    complexBuffer_.assign(2 * n, 0.0f);
    // The samples become the real parts; assign() has cleared what the other channel's transform
    // left.
    for (std::size_t k = 0; k < n; ++k) complexBuffer_[2 * k] = interleaved[2 * k + channel];
    transform(n);
    // 2048 frames fill all 1024 bars; 1500 fill 750, and the others keep their last magnitudes.
    // With n = 0 the loop does not run, so nothing is divided by zero.
    const std::size_t bins = std::min(n / 2, kBars);
    for (std::size_t k = 0; k < bins; ++k) {
      const double re = complexBuffer_[2 * k];
      const double im = complexBuffer_[2 * k + 1];
      spectrum_[channel][k] = jsmath::fround(std::sqrt(re * re + im * im) / static_cast<double>(n));
    }
  }
  if (floats > 0) {
    // At most 1024 frames, both channels together. The level is midway between mean and peak: 0.2
    // and 0.8 give 0.5. An empty block leaves the former level.
    const std::size_t counted = std::min<std::size_t>(floats, 2048);
    double sum = 0;
    double peak = 0;
    for (std::size_t i = 0; i < counted; ++i) {
      const double magnitude = std::fabs(static_cast<double>(interleaved[i]));
      sum += magnitude;
      peak = std::max(peak, magnitude);
    }
    level_ = (sum / static_cast<double>(counted) + peak) / 2;
  }
  // intensity is a double, so height_ / 720 is not cut to a whole number: intensity 1 at height
  // 1080 gives 15.
  const double scale = intensity * 10 * height_ / 720;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t k = 0; k < kBars; ++k) {
      double amplitude = static_cast<double>(spectrum_[channel][k]) * weights_[k] * 1.2;
      // transform() can leave NaN for a length that is no power of two; taken as 0, it lets the
      // bar decay instead of spoiling the smoothing.
      if (!std::isfinite(amplitude)) amplitude = 0;
      float smoothed = jsmath::fround(static_cast<double>(smoothed_[channel][k]) * 0.7 + amplitude * 0.3);
      if (!std::isfinite(smoothed) || !(smoothed > 0)) smoothed = jsmath::fround(1e-10);
      smoothed_[channel][k] = smoothed;
      // Puts -85 dB at 0 and 0 dB at scale: a smoothed value of 0.01 is -40 dB, so about 0.53 of
      // scale. The floor of 1e-10 keeps the logarithm finite; at -200 dB it comes out negative and
      // is drawn as 0.
      const double height = (20 * core::jsmath::log10(smoothed) / 85 + 1) * scale;
      display_[channel][k] = std::isnan(height) || height < 0 ? 0.0f : jsmath::fround(height);
    }
  }
  // Blurs the display copy alone; smoothed_ stays sharp for the next block's feedback.
  blur(display_[0], blurRadius);
  blur(display_[1], blurRadius);
}

void FrameAudioAnalyzer::transform(std::size_t n) {
  if (n == 0) return;
  if (isPowerOfTwo(n)) {
    auto plan = plans_.find(n);
    if (plan == plans_.end()) plan = plans_.emplace(n, synth::SpectrumAnalyser(static_cast<std::int32_t>(n))).first;
    synth::fftInterleaved(plan->second, complexBuffer_.data(), static_cast<std::int32_t>(n), -1);
    return;
  }
  // The same radix-2 steps over a length that is no power of two: entries past the end read as NaN
  // and writes to them are dropped, as a typed array does.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto read = [&](std::size_t index) {
    return index < n ? std::complex<double>(complexBuffer_[2 * index], complexBuffer_[2 * index + 1])
                     : std::complex<double>(nan, nan);
  };
  const auto write = [&](std::size_t index, std::complex<double> value) {
    if (index >= n) return;
    complexBuffer_[2 * index] = jsmath::fround(value.real());
    complexBuffer_[2 * index + 1] = jsmath::fround(value.imag());
  };
  // 1500 points need 11 bits, so a reversed index can lie past the end: 3 becomes 1536.
  const int bits = static_cast<int>(std::ceil(std::log2(static_cast<double>(n))));
  for (std::size_t i = 1; i + 1 < n; ++i) {
    std::size_t reversed = 0;
    for (int bit = 0; bit < bits; ++bit) reversed |= ((i >> bit) & 1u) << (bits - 1 - bit);
    // Swapping when i is the smaller exchanges a pair once; a second swap would undo it. If
    // reversed lies past the end, entry i takes NaN and its old value is lost.
    if (i < reversed) {
      const std::complex<double> a = read(i);
      const std::complex<double> b = read(reversed);
      write(i, b);
      write(reversed, a);
    }
  }
  // Rounded, where the bits above are rounded up: 1400 points (log2 about 10.45) get 11 bits but
  // 10 stages.
  const int stages = static_cast<int>(jsmath::round(std::log2(static_cast<double>(n))));
  for (int stage = 1; stage <= stages; ++stage) {
    const std::size_t half = std::size_t{1} << (stage - 1);
    const double theta = std::numbers::pi / static_cast<double>(half);
    const std::complex<double> step(core::jsmath::cos(theta), -core::jsmath::sin(theta));
    std::complex<double> twiddle(1, 0);
    for (std::size_t position = 0; position < half; ++position) {
      for (std::size_t start = position; start < n; start += 2 * half) {
        // Both inputs are read before either is written, because the results go back into the same
        // places.
        const std::complex<double> a = read(start);
        const std::complex<double> t = twiddle * read(start + half);
        write(start + half, a - t);
        write(start, a + t);
      }
      twiddle *= step;
    }
  }
}

void FrameAudioAnalyzer::blur(std::array<float, kBars>& bars, double radius) {
  // The negated comparison below also turns away a NaN radius, and the upper limit an infinite
  // one. A radius of 3.2 gives 7.4 taps and is refused as not whole.
  const double taps = 2 * radius + 1;
  // A radius of 0 would make every weight NaN (0 / 0): the bars stay unblurred.
  if (radius == 0 || !(taps >= 0) || taps != std::floor(taps) || taps > 1000000) return;
  thread_local std::vector<double> kernel;
  thread_local std::vector<float> blurred;
  const auto count = static_cast<std::size_t>(taps);
  kernel.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Radius 2 gives the weights 0, 0.5, 1, 0.5, 0: the outermost taps add nothing.
    kernel[i] = core::jsmath::cos((static_cast<double>(i) - radius) / radius * std::numbers::pi) * 0.5 + 0.5;
  }
  blurred.resize(kBars);
  const auto valueAt = [&bars](double position) {
    if (position < 0 || position >= static_cast<double>(kBars) || position != std::floor(position)) return 0.0;
    const double value = bars[static_cast<std::size_t>(position)];
    return std::isnan(value) ? 0.0 : value;
  };
  const auto weightAt = [&](double position) {
    if (position < 0 || position >= static_cast<double>(count) || position != std::floor(position)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return kernel[static_cast<std::size_t>(position)];
  };
  for (std::size_t i = 0; i < kBars; ++i) {
    double sum = 0;
    double weights = 0;
    for (double offset = -radius; offset <= radius; offset += 1) {
      const double weight = weightAt(offset + radius);
      sum += weight * valueAt(static_cast<double>(i) + offset);
      // Taps beyond the ends count here although their value is 0, so bars near an end are
      // lowered: with all bars at 1 and radius 2, bar 0 becomes 1.5 / 2 = 0.75.
      weights += weight;
    }
    blurred[i] = jsmath::fround(sum / weights);
  }
  // Copied back at the end, since the sums need their neighbours unblurred.
  std::copy(blurred.begin(), blurred.end(), bars.begin());
}

}  // namespace tessaro::audio_engine::video
