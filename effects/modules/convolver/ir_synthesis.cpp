/*
 * Builds the preset impulse responses and supplies the measuring and scaling that file responses
 * also use. generateIr sizes the buffers, runs synthesiseChannel once per side with different
 * seeds, then normalises both together. Each channel is an overlap-add of random-phase spectra,
 * multiplied by the envelopes, then given reflections and a fade. All randomness comes from one
 * SplitMix64 state per channel, so the number and order of draws are part of the result. The FFT
 * objects and phase tables are shared across calls and built on first use.
 */
#include "effects/modules/convolver/ir_synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "effects/modules/dsp/rounding.h"

namespace tso::convolver {

namespace {

// Seeds: the first six initial hash words of SHA-512 (FIPS 180-4), in their published order.
constexpr std::uint64_t kSha512H0 = 0x6a09e667f3bcc908ull;
constexpr std::uint64_t kSha512H1 = 0xbb67ae8584caa73bull;
constexpr std::uint64_t kSha512H2 = 0x3c6ef372fe94f82bull;
constexpr std::uint64_t kSha512H3 = 0xa54ff53a5f1d36f1ull;
constexpr std::uint64_t kSha512H4 = 0x510e527fade682d1ull;
constexpr std::uint64_t kSha512H5 = 0x9b05688c2b3e6c1full;

// Rows are indexed by source and follow the field order of IrPreset. The first ten-value table is
// gain in dB and the second scales the decay time: hall's top band falls 60 dB in 0.55 x 3.5 =
// 1.925 s at length 1.
const IrPreset kPresets[3] = {
    {"hall", 5.0, 3.5, 0.042, {-12, -9, -6, -4, -2, 0, 2, 4, 5, 4}, {1.1f, 1.1f, 1.05f, 1, 1, 1, 0.95f, 0.85f, 0.7f, 0.55f},
     0.012, 0.085, 14, 4.0f, kSha512H0, kSha512H1},
    {"room", 3.0, 2.2, 0.011, {-12, -9, -6, -3, -1, 0, 1, 1, -1, -4}, {1, 1, 1, 1, 1, 1, 0.95f, 0.85f, 0.7f, 0.5f},
     0.003, 0.035, 10, 4.0f, kSha512H2, kSha512H3},
    {"burst", 0.6, 0.5, 0.003, {-18, -15, -12, -8, -4, 0, 3, 6, 7, 6}, {0.8f, 0.8f, 0.9f, 1, 1, 1, 1, 0.95f, 0.85f, 0.7f},
     0.001, 0.012, 6, 3.0f, kSha512H4, kSha512H5},
};

// Must stay at 2^12, because synthesiseChannel indexes the tables with the top 12 bits of a 64-bit
// draw.
constexpr int kPhaseTableSize = 4096;

struct PhaseTables {
  float cosine[kPhaseTableSize];
  float sine[kPhaseTableSize];
  PhaseTables() {
    for (int n = 0; n < kPhaseTableSize; ++n) {
      cosine[n] = float(std::cos(2.0 * std::numbers::pi * n / kPhaseTableSize));
      sine[n] = float(std::sin(2.0 * std::numbers::pi * n / kPhaseTableSize));
    }
  }
};

const PhaseTables& phaseTables() {
  static const PhaseTables tables;
  return tables;
}

// The smallest order whose power of two holds n: 256 gives 8 and 257 gives 9.
int log2Ceil(std::size_t n) {
  int order = 0;
  while ((std::size_t(1) << order) < n) ++order;
  return order;
}

}  // namespace

const IrPreset& irPreset(int source) { return kPresets[std::clamp(source, 0, 2)]; }

std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and never
// reaches 1.
double uniform01(std::uint64_t& state) { return double(splitMix64(state) >> 11) * 0x1p-53; }

// 1000 Hz is 5 octaves above 31.25 Hz and reads table[5]; 1500 Hz gives a = 5.585 and blends
// entries 5 and 6. Outside the bands the end values hold.
float bandValue(const float table[10], double hz) {
  const double a = std::log2(std::max(1.0, hz) / 31.25);
  if (a <= 0.0) return table[0];
  if (a >= 9.0) return table[9];
  const int i = int(a);
  const double f = a - double(i);
  return float(double(table[i]) * (1.0 - f) + double(table[i + 1]) * f);
}

// Hall at length 1 and 48 kHz is 5 x 48000 = 240000 samples.
int presetLengthSamples(int source, double length, double rate) {
  return std::max(256, roundHalfAway(std::clamp(length, 0.1, 1.5) * irPreset(source).baseLengthSeconds * rate));
}

const juce::dsp::FFT& sharedFft(int order) {
  static std::mutex mutex;
  static std::array<std::unique_ptr<juce::dsp::FFT>, 32> ffts;
  const int slot = std::clamp(order, 1, 31);
  // The lock covers creating and reading a slot. A filled slot is not replaced, so the returned
  // reference stays valid after the lock is released.
  const std::lock_guard<std::mutex> lock(mutex);
  if (!ffts[std::size_t(slot)]) ffts[std::size_t(slot)] = std::make_unique<juce::dsp::FFT>(slot);
  return *ffts[std::size_t(slot)];
}

// out must not be empty, since positions are clamped to total - 1; generateIr passes at least 256
// samples.
bool synthesiseChannel(const IrPreset& preset, double length, double rate, std::uint64_t seed, std::span<float> out,
                       const StopCheck& stop) {
  const double s = std::clamp(length, 0.1, 1.5);
  const std::int64_t total = std::int64_t(out.size());
  // Doubling the frame with the rate keeps it near 21.3 ms: 1024 points at 48 kHz, 2048 at 96 kHz,
  // 4096 at 192 kHz.
  const int order = 10 + (rate > 64000.0 ? 1 : 0) + (rate > 128000.0 ? 1 : 0);
  const int n = 1 << order;
  const int hop = n / 2;
  const juce::dsp::FFT& fft = sharedFft(order);

  std::vector<float> window(static_cast<std::size_t>(n));
  // The squares of two sine windows half a frame apart sum to 1, so overlapping frames with
  // independent phases add to a steady average power.
  for (int m = 0; m < n; ++m) window[std::size_t(m)] = float(std::sin((m + 0.5) * std::numbers::pi / n));

  const double decaySeconds = s * preset.decaySeconds;
  // Bin 0 keeps amplitude zero, so the frames are built without a DC component.
  std::vector<double> amp(std::size_t(hop), 0.0);
  std::vector<double> decay(std::size_t(hop), 1.0);
  for (int k = 1; k < hop; ++k) {
    const double f = double(k) * rate / double(n);
    double a = std::pow(10.0, double(bandValue(preset.bandGainDb, f)) / 20.0);
    if (f < 20.0) a *= (f / 20.0) * (f / 20.0);
    if (f > 20000.0) a *= std::pow(20000.0 / f, 4.0);
    amp[std::size_t(k)] = a;
    // The broadband envelope below already falls 60 dB in decaySeconds, so each band gets only the
    // difference. A scale of 0.5 doubles the total decay rate; 1.1 makes extra negative, and the
    // bin grows slightly per frame to offset part of the common fall.
    const double extra = std::log(1000.0) * (1.0 / (double(bandValue(preset.bandDecayScale, f)) * decaySeconds) - 1.0 / decaySeconds);
    decay[std::size_t(k)] = std::exp(-extra * double(hop) / rate);
  }

  const PhaseTables& tables = phaseTables();
  std::vector<double> acc(std::size_t(n + total), 0.0);
  std::vector<float> buffer(std::size_t(2 * n));
  std::uint64_t state = seed;
  // Starting half a frame early gives the first samples two overlapping frames like the rest.
  for (std::int64_t t0 = -hop; t0 < total; t0 += hop) {
    if (stop()) return false;
    // The inverse transform works in place, so the previous frame's samples must be cleared before
    // new bins are written.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (int k = 1; k < hop; ++k) {
      const std::size_t idx = std::size_t(splitMix64(state) >> 52);
      buffer[std::size_t(2 * k)] = float(amp[std::size_t(k)]) * tables.cosine[idx];
      buffer[std::size_t(2 * k + 1)] = float(amp[std::size_t(k)]) * tables.sine[idx];
      amp[std::size_t(k)] *= decay[std::size_t(k)];
    }
    fft.performRealOnlyInverseTransform(buffer.data());
    const std::int64_t from = std::max<std::int64_t>(0, -t0);
    const std::int64_t to = std::min<std::int64_t>(n, total - t0);
    for (std::int64_t m = from; m < to; ++m) acc[std::size_t(t0 + m)] += double(window[std::size_t(m)] * buffer[std::size_t(m)]);
  }

  // The onset factor is 0 at the first sample and reaches 1 - 1/e after the build-up time, about
  // 2016 samples for hall at length 1 and 48 kHz.
  const double buildUp = std::exp(-1.0 / (std::max(1e-4, s * preset.buildUpSeconds) * rate));
  const double fall = std::exp(-std::log(1000.0) / (decaySeconds * rate));
  double onset = 1.0, envelope = 1.0;
  for (std::int64_t i = 0; i < total; ++i) {
    acc[std::size_t(i)] *= (1.0 - onset) * envelope;
    onset *= buildUp;
    envelope *= fall;
  }

  // Measures the noise level just after the early part, before reflections are added, so their
  // level is relative to the tail alone. For hall at length 1 and 48 kHz the span starts near
  // sample 4080 and lasts 480 samples.
  const std::int64_t d0 = std::min<std::int64_t>(std::int64_t(s * preset.earlyEndSeconds * rate), total - 1);
  const std::int64_t d1 = std::min<std::int64_t>(d0 + std::max<std::int64_t>(8, std::int64_t(s * 0.01 * rate)), total);
  double rms = 0.0;
  if (d0 < d1) {
    double sum = 0.0;
    for (std::int64_t i = d0; i < d1; ++i) sum += acc[std::size_t(i)] * acc[std::size_t(i)];
    rms = std::sqrt(sum / double(d1 - d0));
  }

  // Each reflection uses three draws, for place, level and sign. In hall the peaks added are 1.6
  // to 4 times the measured RMS, and reflections landing on the same sample add up.
  for (int r = 0; r < preset.earlyCount; ++r) {
    const double where = (preset.earlyEndSeconds - preset.earlyStartSeconds) * uniform01(state) + preset.earlyStartSeconds;
    const std::int64_t pos = std::clamp<std::int64_t>(std::int64_t(where * s * rate), 0, total - 1);
    double v = (0.4 + 0.6 * uniform01(state)) * double(preset.earlyLevel) * rms;
    if (uniform01(state) < 0.5) v = -v;
    acc[std::size_t(pos)] += v;
  }

  const std::int64_t fadeLength = std::min<std::int64_t>(std::int64_t(double(total) * 0.15), std::int64_t(rate * 0.2));
  for (std::int64_t j = 0; j < fadeLength; ++j)
    acc[std::size_t(total - fadeLength + j)] *= 0.5 + 0.5 * std::cos(double(j + 1) * std::numbers::pi / double(fadeLength));

  for (std::int64_t i = 0; i < total; ++i) out[std::size_t(i)] = float(acc[std::size_t(i)]);
  return true;
}

// Zero-pads to a power of two, so 240000 samples use 262144 points. With 256 samples at 48 kHz the
// bins are 187.5 Hz apart and four fall in the band; if none does, the mean square is 0.
SpectrumMeasure measureSpectrum(std::span<const float> x, double rate) {
  const int order = log2Ceil(std::max<std::size_t>(x.size(), 2));
  const std::size_t n = std::size_t(1) << order;
  std::vector<float> buffer(2 * n, 0.0f);
  std::copy(x.begin(), x.end(), buffer.begin());
  sharedFft(order).performFrequencyOnlyForwardTransform(buffer.data());
  SpectrumMeasure result;
  double sum = 0.0;
  std::size_t bins = 0;
  for (std::size_t i = 0; i <= n / 2; ++i) {
    const double magnitude = buffer[i];
    result.peak = std::max(result.peak, magnitude);
    const double f = double(i) * rate / double(n);
    if (f >= 707.1 && f <= 1414.2) {
      sum += magnitude * magnitude;
      ++bins;
    }
  }
  result.bandMeanSquare = bins > 0 ? sum / double(bins) : 0.0;
  return result;
}

void normalise(GeneratedIr& ir, double floor) {
  const SpectrumMeasure left = measureSpectrum(ir.left, ir.sampleRate);
  const SpectrumMeasure right = measureSpectrum(ir.right, ir.sampleRate);
  // One gain from the average of both sides preserves their balance. With a mean square of 4 and a
  // peak of 10, g is 0.5, the scaled peak is 5 and feedbackGain is 0.2, with no second transform.
  // ir.sampleRate must be set beforehand, as the band is found from it.
  const double m = (left.bandMeanSquare + right.bandMeanSquare) * 0.5;
  const double g = m > floor ? 1.0 / std::sqrt(m) : 1.0;
  for (std::vector<float>* channel : {&ir.left, &ir.right})
    for (float& v : *channel) v = float(double(v) * g);
  const double p = std::max(left.peak, right.peak) * g;
  ir.feedbackGain = p > 1e-9 ? float(1.0 / p) : 1.0f;
}

GeneratedIr generateIr(int source, double length, double rate, const StopCheck& stop, bool* aborted) {
  const IrPreset& preset = irPreset(source);
  const int total = presetLengthSamples(source, length, rate);
  GeneratedIr ir;
  ir.sampleRate = rate;
  ir.left.assign(std::size_t(total), 0.0f);
  ir.right.assign(std::size_t(total), 0.0f);
  // The right side is skipped once the left was stopped, and an incomplete response is not
  // normalised.
  const bool complete = synthesiseChannel(preset, length, rate, preset.seedLeft, ir.left, stop) &&
                        synthesiseChannel(preset, length, rate, preset.seedRight, ir.right, stop);
  if (aborted != nullptr) *aborted = !complete;
  if (complete) normalise(ir, 0.0);
  return ir;
}

}  // namespace tso::convolver
