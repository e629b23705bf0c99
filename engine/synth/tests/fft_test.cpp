// The synth's transforms against a direct double-precision DFT: the pair FFT in both kernel sets
// (and the two against each other), the interleaved FFT, the fast real transforms over FFTW, and
// the analyser's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/synth/kernels/fast_real_fft.h"
#include "engine/synth/kernels/fft_pairs.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/kernels/spectrum_analyser.h"

namespace tessaro::audio_engine::synth {
namespace {

using Complex = std::complex<double>;

std::vector<Complex> dft(const std::vector<Complex>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<Complex> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    Complex sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(j * k % n) / n);
    }
    out[k] = sum;
  }
  return out;
}

std::vector<Complex> randomSignal(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<Complex> x(n);
  for (auto& value : x) value = {uniform(random), uniform(random)};
  return x;
}

std::vector<const KernelTable*> kernelSets() {
  std::vector<const KernelTable*> sets{&sse2Kernels()};
  if (avx2Usable()) sets.push_back(&avx2Kernels());
  return sets;
}

// Items {real a, real b, imag a, imag b} of two signals, placed in bit-reversed order.
std::vector<float> pairItems(const std::vector<Complex>& a, const std::vector<Complex>& b, const SpectrumAnalyser& tables) {
  const std::size_t n = a.size();
  std::vector<float> items(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = tables.order[i];
    items[4 * i] = static_cast<float>(a[j].real());
    items[4 * i + 1] = static_cast<float>(b[j].real());
    items[4 * i + 2] = static_cast<float>(a[j].imag());
    items[4 * i + 3] = static_cast<float>(b[j].imag());
  }
  return items;
}

TEST(FftPairs, BothSetsMatchTheDirectTransformAndEachOther) {
  for (int n : {1, 2, 4, 8, 64, 512, 2048}) {
    SpectrumAnalyser tables(n);
    const auto a = randomSignal(n, 10 + n), b = randomSignal(n, 20 + n);
    for (int sign : {-1, 1}) {
      const auto expectedA = dft(a, sign), expectedB = dft(b, sign);
      std::vector<float> first;
      for (const KernelTable* set : kernelSets()) {
        std::vector<float> items = pairItems(a, b, tables);
        fftPairs(items.data(), n, sign, *set);
        double worst = 0.0;
        for (int k = 0; k < n; ++k) {
          worst = std::max(worst, std::abs(Complex(items[4 * k], items[4 * k + 2]) - expectedA[k]));
          worst = std::max(worst, std::abs(Complex(items[4 * k + 1], items[4 * k + 3]) - expectedB[k]));
        }
        EXPECT_LT(worst, 2e-6 * n + 1e-6) << set->name << " n=" << n << " sign " << sign;
        if (first.empty()) {
          first = items;
        } else {
          EXPECT_EQ(std::memcmp(first.data(), items.data(), items.size() * sizeof(float)), 0)
              << "the AVX2 passes differ from the scalar ones, n=" << n;
        }
      }
    }
  }
}

// Beyond the tabled passes the transform rotates its twiddles as it goes; special values and an
// odd item count (butterflies past the end skipped) must come out of both sets alike.
TEST(FftPairs, BothSetsAgreeBitForBitOnLongAndOddTransformsWithSpecialValues) {
  if (!avx2Usable()) GTEST_SKIP() << "one kernel set on this processor";
  for (int n : {3, 1000, 4099, 32768}) {
    SpectrumAnalyser tables(n);
    auto a = randomSignal(n, 30 + n), b = randomSignal(n, 40 + n);
    a[1] = Complex(-0.0, std::numeric_limits<double>::infinity());
    b[2] = Complex(std::numeric_limits<double>::quiet_NaN(), -0.0);
    for (int sign : {-1, 1}) {
      std::vector<float> scalar = pairItems(a, b, tables);
      std::vector<float> vector = scalar;
      fftPairs(scalar.data(), n, sign, sse2Kernels());
      fftPairs(vector.data(), n, sign, avx2Kernels());
      EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), scalar.size() * sizeof(float)), 0) << "n=" << n << " sign " << sign;
    }
  }
}

// The spectral shaders' frames: gathered from a time line or a spectrum in bit-reversed order,
// transformed and finished, which the AVX2 set does in fewer passes. Each set must give the floats
// of its own three steps one after another, special values and frames split across two blocks
// included, for the powers of two that take the joined passes and for counts that do not.
TEST(FftPairFrame, EachSetGivesTheFloatsOfGatherTransformAndFinish) {
  // Random frames with special values, and frames of signed zeros, whose results keep the zeros'
  // signs only if every butterfly rounds as the passes do.
  for (const bool zeros : {false, true}) {
  for (int n : {2, 4, 8, 64, 2048, 1000, 16384, 32768}) {
    SpectrumAnalyser tables(n);
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Two blocks of items (four floats), the frame taking the second half of one and the first of the
    // other; floats 2 and 3 of samples carry values that the gather must clear.
    std::vector<float> previous(4 * static_cast<std::size_t>(n)), current(previous.size());
    for (float& value : previous) value = zeros ? (uniform(random) < 0 ? -0.0f : 0.0f) : uniform(random);
    for (float& value : current) value = zeros ? (uniform(random) < 0 ? -0.0f : 0.0f) : uniform(random);
    if (!zeros) {
      current[0] = -0.0f;
      current[5] = std::numeric_limits<float>::infinity();
      current[9] = -std::numeric_limits<float>::quiet_NaN();
      previous[previous.size() - 7] = 1e-41f;
      previous[previous.size() - 3] = std::numeric_limits<float>::quiet_NaN();
      if (n >= 4) current[13] = -std::numeric_limits<float>::infinity();
    }
    const std::int32_t half = n / 2, head = n - half;
    const PairFrameIo samples{previous.data() + 4 * half, current.data() - 4 * static_cast<std::int64_t>(head), head,
                              tables.order.data(), false};
    for (const KernelTable* set : kernelSets()) {
      std::vector<float> expected(previous.size());
      gatherPairFrame(expected.data(), n, samples);
      fftPairs(expected.data(), n, -1, *set);
      finishPairFrame(expected.data(), n, false);
      std::vector<float> bins = expected;
      if (!zeros) {
        bins[2] = -0.0f;
        bins[6] = std::numeric_limits<float>::infinity();
      }
      std::vector<float> expectedFrames(bins.size());
      const PairFrameIo spectrum{bins.data(), bins.data(), n, tables.order.data(), true};
      gatherPairFrame(expectedFrames.data(), n, spectrum);
      fftPairs(expectedFrames.data(), n, 1, *set);
      finishPairFrame(expectedFrames.data(), n, true);
      std::vector<float> forward(expected.size(), 7.0f), inverse(expected.size(), 7.0f);
      fftPairFrame(forward.data(), n, samples, *set);
      fftPairFrame(inverse.data(), n, spectrum, *set);
      EXPECT_EQ(std::memcmp(forward.data(), expected.data(), expected.size() * sizeof(float)), 0) << set->name << " n=" << n;
      EXPECT_EQ(std::memcmp(inverse.data(), expectedFrames.data(), expected.size() * sizeof(float)), 0)
          << set->name << " n=" << n;
    }
  }
  }
}

// The gather and the finish on their own: items in the pair layout in, bins out, and back.
TEST(FftPairFrame, GatherAndFinishMoveAndScaleTheFloats) {
  const std::int32_t order[4] = {0, 2, 1, 3};
  const std::vector<float> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::vector<float> items(16);
  // From the split on, item i is read from `late`, one item further on.
  gatherPairFrame(items.data(), 4, PairFrameIo{source.data(), source.data() + 4, 2, order, false});
  EXPECT_EQ(items, (std::vector<float>{1, 2, 0, 0, 13, 14, 0, 0, 5, 6, 0, 0, 17, 18, 0, 0}));
  gatherPairFrame(items.data(), 4, PairFrameIo{source.data(), source.data(), 4, order, true});
  EXPECT_EQ(items, (std::vector<float>{1, 3, 2, 4, 9, 11, 10, 12, 5, 7, 6, 8, 13, 15, 14, 16}));
  finishPairFrame(items.data(), 4, false);
  EXPECT_EQ(items, (std::vector<float>{1, 2, 3, 4, 9, 10, 11, 12, 5, 6, 7, 8, 13, 14, 15, 16}));
  finishPairFrame(items.data(), 4, true);
  EXPECT_EQ(items, (std::vector<float>{0.25f, 0.5f, 0, 0, 2.25f, 2.5f, 0, 0, 1.25f, 1.5f, 0, 0, 3.25f, 3.5f, 0, 0}));
}

TEST(FftPairs, OneItemIsLeftAloneAndTwoItemsAreOneButterfly) {
  std::vector<float> one = {1, 2, 3, 4};
  fftPairs(one.data(), 1, -1);
  EXPECT_EQ(one, (std::vector<float>{1, 2, 3, 4}));
  std::vector<float> two = {1, 2, 3, 4, 10, 20, 30, 40};
  fftPairs(two.data(), 2, -1);
  EXPECT_EQ(two, (std::vector<float>{11, 22, 33, 44, -9, -18, -27, -36}));
}

TEST(FftInterleaved, MatchesTheDirectTransformAndRoundTripsTimesN) {
  for (int n : {4, 8, 256, 2048}) {
    SpectrumAnalyser analyser(n);
    const auto x = randomSignal(n, 30 + n);
    std::vector<float> data(2 * n);
    for (int i = 0; i < n; ++i) {
      data[2 * i] = static_cast<float>(x[i].real());
      data[2 * i + 1] = static_cast<float>(x[i].imag());
    }
    const std::vector<float> input = data;
    fftInterleaved(analyser, data.data(), n, -1);
    const auto expected = dft(x, -1);
    double worst = 0.0;
    for (int k = 0; k < n; ++k) worst = std::max(worst, std::abs(Complex(data[2 * k], data[2 * k + 1]) - expected[k]));
    EXPECT_LT(worst, 2e-6 * n + 1e-6) << "n=" << n;
    fftInterleaved(analyser, data.data(), n, 1);
    for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(data[i], input[i] * n, 2e-5 * n) << "n=" << n << " at " << i;
  }
}

TEST(SpectrumAnalyser, TablesFor2048Bins) {
  SpectrumAnalyser analyser(2048);
  // Entry k is twice k with its eleven bits reversed.
  EXPECT_EQ(analyser.bitReverse[0], 0);
  EXPECT_EQ(analyser.bitReverse[1], 2 * 1024);
  EXPECT_EQ(analyser.bitReverse[3], 2 * (1024 + 512));
  EXPECT_EQ(analyser.bitReverse[2047], 0);
  for (int k = 0; k < 2048; ++k) {
    int reversed = 0;
    for (int bit = 0; bit < 11; ++bit) reversed |= ((k >> bit) & 1) << (10 - bit);
    ASSERT_EQ(analyser.order[k], reversed) << k;
  }
  EXPECT_EQ(analyser.window[0], 0.0f);
  EXPECT_EQ(analyser.window[1024], 1.0f);
  EXPECT_NEAR(analyser.window[512], 0.5f, 1e-6);
  // Bin 1 is 10.7666 Hz, below the table's first point: extrapolated from 20 and 25 Hz.
  const double level = (1.0 - (10.7666015625 - 20.0) / 5.0) * 99.85 + (10.7666015625 - 20.0) / 5.0 * 83.94;
  EXPECT_NEAR(analyser.weights[1], std::pow(10.0, -level / 20.0), 1e-9);
  EXPECT_NEAR(analyser.weights[0], std::pow(10.0, -(1.0 + 4.0) * 99.85 / 20.0 + 4.0 * 83.94 / 20.0), 1e-12);
  // 20000 Hz and above: 100 dB.
  const int at20k = static_cast<int>(std::ceil(20000.0 / (44100.0 / 2048 * 0.5)));
  for (int bin : {at20k, 2047}) EXPECT_FLOAT_EQ(analyser.weights[bin], 1e-5f) << bin;
  EXPECT_LT(analyser.weights[at20k - 1], 1e-4f);
}

TEST(FastRealFft, ForwardMatchesTheDirectTransformAndInverseRoundTrips) {
  for (int n : {32, 96, 160, 2048}) {
    const auto signal = randomSignal(n, 40 + n);
    std::vector<float> left(n), right(n);
    std::vector<Complex> leftSignal(n), rightSignal(n);
    for (int i = 0; i < n; ++i) {
      left[i] = static_cast<float>(signal[i].real());
      right[i] = static_cast<float>(signal[i].imag());
      leftSignal[i] = left[i];
      rightSignal[i] = right[i];
    }
    std::vector<float> spectrum(4 * n, -99.0f);
    fastRealForward(n, left.data(), right.data(), spectrum.data());
    const auto expectedLeft = dft(leftSignal, -1), expectedRight = dft(rightSignal, -1);
    double worst = 0.0;
    for (int k = 0; k < n; ++k) {
      worst = std::max(worst, std::abs(Complex(spectrum[4 * k], spectrum[4 * k + 1]) - expectedLeft[k]));
      worst = std::max(worst, std::abs(Complex(spectrum[4 * k + 2], spectrum[4 * k + 3]) - expectedRight[k]));
    }
    EXPECT_LT(worst, 2e-6 * n) << "n=" << n;
    std::vector<float> frames(4 * n, -99.0f);
    fastRealInverse(n, spectrum.data(), frames.data());
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(frames[4 * i], left[i], 1e-5) << n;
      ASSERT_NEAR(frames[4 * i + 1], right[i], 1e-5) << n;
      ASSERT_EQ(frames[4 * i + 2], 0.0f);
      ASSERT_EQ(frames[4 * i + 3], 0.0f);
    }
  }
}

TEST(FastRealFft, SizesWithoutASetupAreRefused) {
  for (int n : {0, -64, 16, 100, 2050, 32 * 7, 32 * 11}) {
    try {
      fastFftSetup(n);
      ADD_FAILURE() << n << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "fast EQ FFT: no PFFFT setup for size " + std::to_string(n));
    }
  }
  for (int n : {32, 32 * 3, 32 * 5 * 9, 4096}) EXPECT_EQ(fastFftSetup(n).size, n);
  EXPECT_EQ(&fastFftSetup(4096), &fastFftSetup(4096));
}

TEST(FastRealFft, FastAndPairPathsGiveTheSameSpectra) {
  constexpr int n = 2048;
  SpectrumAnalyser tables(n);
  const auto signal = randomSignal(n, 77);
  std::vector<float> left(n), right(n), items(4 * n);
  for (int i = 0; i < n; ++i) {
    left[i] = static_cast<float>(signal[i].real());
    right[i] = static_cast<float>(signal[i].imag());
  }
  for (int i = 0; i < n; ++i) {
    const int j = tables.order[i];
    items[4 * i] = left[j];
    items[4 * i + 1] = right[j];
    items[4 * i + 2] = 0.0f;
    items[4 * i + 3] = 0.0f;
  }
  fftPairs(items.data(), n, -1);
  std::vector<float> spectrum(4 * n);
  fastRealForward(n, left.data(), right.data(), spectrum.data());
  for (int k = 0; k < n; ++k) {
    // The pair path keeps (real left, real right, imaginary left, imaginary right).
    ASSERT_NEAR(spectrum[4 * k], items[4 * k], 1e-3) << k;
    ASSERT_NEAR(spectrum[4 * k + 1], items[4 * k + 2], 1e-3) << k;
    ASSERT_NEAR(spectrum[4 * k + 2], items[4 * k + 1], 1e-3) << k;
    ASSERT_NEAR(spectrum[4 * k + 3], items[4 * k + 3], 1e-3) << k;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
