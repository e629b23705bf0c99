/*
 * Builds lookup tables for one transform size and runs an in-place radix-2 FFT with them. The
 * transform reads the bit-reversal table by position without checking its length, so init has to
 * have run for the same count. It first swaps values into bit-reversed order, then merges them in
 * passes of doubling group size. The index order, window and weights are filled here but play no
 * part in the transform.
 */
#include "engine/synth/kernels/spectrum_analyser.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "engine/core/math/js_math.h"

namespace tessaro::audio_engine::synth {
namespace {

namespace jsmath = core::jsmath;

struct LoudnessPoint {
  double frequency;
  double level;
};

// An equal-loudness contour, dB by frequency.
constexpr LoudnessPoint kLoudness[31] = {
    {20, 99.85},   {25, 83.94},   {31.5, 78.17}, {40, 72.63},   {50, 67.78},   {63, 63.08},   {80, 58.48},
    {100, 56.37},  {125, 55.59},  {160, 56.7},   {200, 53.41},  {250, 50.4},   {315, 47.58},  {400, 44.98},
    {500, 43.05},  {630, 41.34},  {800, 40.06},  {1000, 40.01}, {1250, 41.82}, {1600, 42.51}, {2000, 39.23},
    {2500, 36.51}, {3150, 35.61}, {4000, 36.65}, {5000, 40.01}, {6300, 45.83}, {8000, 51.8},  {10000, 54.28},
    {12500, 51.49}, {16000, 51.96}, {20000, 92.77},
};

// Interpolates linearly between the neighbouring points. Below 20 Hz the first segment is
// extended, so 0 Hz gives d = -4 and about 163.5 dB; from 20000 Hz up the result is 100.
double loudnessLevel(double frequency) {
  for (int k = 1; k <= 30; ++k) {
    if (kLoudness[k].frequency > frequency) {
      const double d = (frequency - kLoudness[k - 1].frequency) / (kLoudness[k].frequency - kLoudness[k - 1].frequency);
      return (1.0 - d) * kLoudness[k - 1].level + d * kLoudness[k].level;
    }
  }
  return 100.0;
}

// Rounds to the nearest power of two, so 6 gives 3 stages. Zero and negative counts have no finite
// logarithm and give 0, as does 1.
int stageCount(std::int32_t n) {
  const double log2n = std::round(std::log2(static_cast<double>(n)));
  return std::isfinite(log2n) && log2n > 0 ? static_cast<int>(std::min(log2n, 64.0)) : 0;
}

}  // namespace

void SpectrumAnalyser::init(std::int32_t n) {
  size = n < 0 ? 0 : n;
  // The zero fill matters: the loop below skips the first and last entries, which reverse to
  // themselves, and a 0 there never triggers a swap.
  bitReverse.assign(size, 0);
  order.resize(size);
  window.resize(size);
  weights.resize(size);
  const std::int64_t floats = 2 * static_cast<std::int64_t>(size);
  for (std::int64_t i = 2; i < floats - 2; i += 2) {
    std::int64_t a = 0;
    // For size 8 and k = 1, i is 2 and a goes 2, 4, 8: twice the reversed index 4.
    for (std::int64_t b = 2; b < floats; b *= 2) a = ((i & b) != 0 ? (a | 1) : a) * 2;
    bitReverse[i / 2] = static_cast<std::int32_t>(a);
  }
  for (std::int32_t k = 0; k < size; ++k) order[k] = k;
  for (std::int64_t i = 0; i < floats - 2; i += 2) {
    const std::int32_t target = bitReverse[i / 2] / 2;
    // Counts that are not powers of two reverse into indices beyond the table; those stay put.
    if (i < bitReverse[i / 2] && target < size) std::swap(order[i / 2], order[target]);
  }
  for (std::int32_t k = 0; k < size; ++k) {
    window[k] = static_cast<float>(0.5 - 0.5 * jsmath::cos(2.0 * std::numbers::pi * k / size));
    // The bins span 0 to 22050 Hz: with size 1024, bin 512 is at 11025 Hz.
    const double frequency = k * 44100.0 / size * 0.5;
    const float level = static_cast<float>(loudnessLevel(frequency));
    weights[k] = static_cast<float>(std::pow(10.0, -static_cast<double>(level) / 20.0));
  }
}

void fftInterleaved(const SpectrumAnalyser& analyser, float* data, std::int32_t n, int sign) {
  const std::int64_t floats = 2 * static_cast<std::int64_t>(n);
  if (n > 2) {
    for (std::int64_t i = 2; i < floats - 2; i += 2) {
      const std::int64_t b = analyser.bitReverse[i / 2];
      // Requiring b > i swaps each pair once; a second swap would undo it. The bound skips offsets
      // past the data when n is not a power of two.
      if (b > i && b + 1 < floats) {
        std::swap(data[i], data[b]);
        std::swap(data[i + 1], data[b + 1]);
      }
    }
  }
  const int stages = stageCount(n);
  for (int t = 0; t < stages; ++t) {
    // Groups of 2^(t+1) values, partners half a group apart.
    const std::int64_t group = std::int64_t{4} << t;
    const double angle = sign * std::numbers::pi / std::ldexp(1.0, t);
    const double c = jsmath::cos(angle), s = jsmath::sin(angle);
    double h = 1.0, g = 0.0;
    for (std::int64_t j = 0; j < group / 2; j += 2) {
      // Every group is visited with the same factor (h, g), which then rotates once per j.
      for (std::int64_t index = j; index + group / 2 + 1 < floats; index += group) {
        float* value = data + index;
        float* partner = value + group / 2;
        const double tReal = partner[0] * h - partner[1] * g;
        const double tImag = partner[0] * g + partner[1] * h;
        // The partner is written first because both results need the old value.
        partner[0] = static_cast<float>(value[0] - tReal);
        partner[1] = static_cast<float>(value[1] - tImag);
        value[0] = static_cast<float>(value[0] + tReal);
        value[1] = static_cast<float>(value[1] + tImag);
      }
      // Both products need the old h and g, so neither is overwritten until both are ready.
      const double nextH = h * c - g * s;
      const double nextG = h * s + g * c;
      h = nextH;
      g = nextG;
    }
  }
}

}  // namespace tessaro::audio_engine::synth
