/*
 * Designs the filter data for an octave-by-octave transform, once and up front. The low-pass and
 * the bin frequencies come first, then one bank for each octave, walking from the top bin down. A
 * bin's length is worked out at the full rate and later divided by 2^octave, so the same tap count
 * serves low and high bins. Both filter kinds are computed in double and narrowed to float at the
 * end.
 */
#include "analysis/dsp/vqt_kernel_set.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro::inference::dsp {
namespace {

constexpr double kPi = std::numbers::pi;

// Blackman-windowed sinc with its cut-off at 0.225 of the input rate: flat up to the next octave's
// highest bin (0.16 of the rate), closed by its Nyquist frequency (0.25).
std::vector<float> designLowPass() {
  constexpr int n = VqtKernelSet::kLowPassTaps;
  constexpr double cutoff = 0.225;
  std::vector<double> taps(n);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // With 256 taps the centre is 127.5, so t runs from -127.5 to 127.5 and skips 0; the test for
    // 0 below matters for an odd tap count.
    const double t = i - (n - 1) / 2.0;
    const double sinc = 2.0 * cutoff * (t == 0.0 ? 1.0 : std::sin(2.0 * kPi * cutoff * t) / (2.0 * kPi * cutoff * t));
    const double phase = 2.0 * kPi * i / (n - 1);
    const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
    taps[static_cast<std::size_t>(i)] = sinc * window;
    sum += taps[static_cast<std::size_t>(i)];
  }
  std::vector<float> result(n);
  // Dividing by the sum gives unit gain at 0 Hz, so repeated halving does not change the level
  // from octave to octave.
  for (int i = 0; i < n; ++i) result[static_cast<std::size_t>(i)] = static_cast<float>(taps[static_cast<std::size_t>(i)] / sum);
  return result;
}

}  // namespace

VqtKernelSet VqtKernelSet::design(const key::KeyParams& params) {
  VqtKernelSet set;
  set.lowPass = designLowPass();
  const double q = params.filterScale / (std::pow(2.0, 1.0 / params.binsPerOctave) - 1.0);
  std::vector<double> frequencies(static_cast<std::size_t>(params.binCount));
  for (int k = 0; k < params.binCount; ++k) {
    const double f = params.fmin * std::pow(2.0, static_cast<double>(k) / params.binsPerOctave);
    frequencies[static_cast<std::size_t>(k)] = f;
    // A positive gamma shortens the filters, low bins most: with q 17, rate 22050 and gamma 0, a
    // bin at 100 Hz gets ceil(3748.5) = 3749 samples.
    set.filterLengths.push_back(static_cast<int>(std::ceil(q * params.sampleRate / (f + params.gamma))));
  }
  // With 30 bins and 12 per octave, top takes 29, 17 and 5; the last bank then holds the 6 bins
  // left over.
  for (int top = params.binCount - 1, octave = 0; top >= 0; top -= params.binsPerOctave, ++octave) {
    Bank bank;
    bank.firstBin = top;
    bank.filterCount = std::min(params.binsPerOctave, top + 1);
    bank.real.assign(static_cast<std::size_t>(bank.filterCount) * kFilterTaps, 0.0f);
    bank.imag.assign(bank.real.size(), 0.0f);
    const double rate = params.sampleRate / std::pow(2.0, octave);
    for (int i = 0; i < bank.filterCount; ++i) {
      const int bin = top - i;
      // Lengths that still exceed 128 samples at the bank's rate are cut to 128, which widens the
      // bin's band.
      const double length = std::min<double>(kFilterTaps, set.filterLengths[static_cast<std::size_t>(bin)] / std::pow(2.0, octave));
      const double centre = (kFilterTaps - 1) / 2.0;
      std::vector<double> window(kFilterTaps, 0.0);
      double sum = 0.0;
      for (int t = 0; t < kFilterTaps; ++t) {
        const double x = (t - centre) / length;  // -0.5 .. 0.5 inside the window
        if (std::abs(x) <= 0.5) window[static_cast<std::size_t>(t)] = 0.5 + 0.5 * std::cos(2.0 * kPi * x);
        sum += window[static_cast<std::size_t>(t)];
      }
      for (int t = 0; t < kFilterTaps; ++t) {
        const double phase = 2.0 * kPi * frequencies[static_cast<std::size_t>(bin)] * (t - centre) / rate;
        const std::size_t at = static_cast<std::size_t>(i) * kFilterTaps + static_cast<std::size_t>(t);
        bank.real[at] = static_cast<float>(window[static_cast<std::size_t>(t)] / sum * std::cos(phase));
        // The minus sign makes the tone the conjugate, so a plain dot product with the signal
        // measures the bin's frequency.
        bank.imag[at] = static_cast<float>(-window[static_cast<std::size_t>(t)] / sum * std::sin(phase));
      }
    }
    set.banks.push_back(std::move(bank));
  }
  return set;
}

}  // namespace tessaro::inference::dsp
