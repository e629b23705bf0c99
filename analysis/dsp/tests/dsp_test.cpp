/*
 * Checks the FFT, DCT, STFT and VQT code and the vector kernels against results obtained another
 * way: numpy in a separate process, double-precision formulas, or pinned numbers. Inputs are
 * mostly seeded noise, so a failure can be repeated. Tolerances are used where two algorithms
 * round differently, and exact equality where both sides must perform the same arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "analysis/dsp/dct_plan.h"
#include "analysis/dsp/fft_plan.h"
#include "analysis/dsp/stft.h"
#include "analysis/dsp/tests/numpy_reference.h"
#include "analysis/dsp/vector_kernels.h"
#include "analysis/dsp/vqt_kernel_set.h"
#include "analysis/dsp/vqt_transform.h"
#include "analysis/ipc/exception.h"

namespace tessaro::inference::dsp {
namespace {

// The same seed gives the same samples on every run with a given standard library, so the
// tolerances below are tested on stable data.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = value(random);
  return x;
}

// Only DspError is turned into text. Any other exception escapes to the test framework and fails
// the test, and a call that succeeds yields a string that matches none of the expected messages.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DspError& error) {
    return error.what();
  }
  return "no error";
}

// Backend 1 is the one the other tests create plans with. The value 9 checks that a number without
// a name of its own is still refused with a readable message.
TEST(FftPlan, RefusesOtherBackendsByName) {
  EXPECT_EQ(errorOf([] { FFTPlan::create(64, 0); }), "FFTPlan: unsupported backend Accelerate");
  EXPECT_EQ(errorOf([] { FFTPlan::create(64, 2); }), "FFTPlan: unsupported backend PocketFFT");
  EXPECT_EQ(errorOf([] { FFTPlan::create(64, 9); }), "FFTPlan: unsupported backend Unknown");
  EXPECT_EQ(errorOf([] { DCTPlan::create(64, 0); }), "DCTPlan: unsupported backend");
  EXPECT_EQ(errorOf([] { DCTPlan::create(64, 2); }), "DCTPlan: unsupported backend");
}

TEST(FftPlan, MatchesNumpyRealFft) {
  // Size 1 has a single bin, and 15 covers an odd length, where 15 / 2 + 1 gives 8 bins.
  for (int size : {1, 15, 64, 2048}) {
    const auto x = noise(static_cast<std::size_t>(size), 3);
    const auto input = x;
    auto plan = FFTPlan::create(size, 1);
    std::vector<std::complex<float>> out(static_cast<std::size_t>(size / 2 + 1));
    plan->forward(x.data(), out.data());
    EXPECT_EQ(x, input) << "the input must not change";
    // Real and imaginary parts are stacked as pairs and flattened, so bin k sits at 2k and 2k + 1
    // in the reference.
    const auto expected = testing::numpyReference(x, "z = np.fft.rfft(x)\ny = np.stack([z.real, z.imag], 1)");
    ASSERT_EQ(expected.size(), out.size() * 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
      // The tolerance grows with the square root of the size, as the magnitude of a noise spectrum
      // does: about 0.0045 at 2048.
      EXPECT_NEAR(out[k].real(), expected[2 * k], 1e-4 * std::sqrt(size)) << size << " bin " << k;
      EXPECT_NEAR(out[k].imag(), expected[2 * k + 1], 1e-4 * std::sqrt(size)) << size << " bin " << k;
    }
  }
}

// The reference multiplies by the full cosine matrix, so it depends on no library's DCT scaling.
// Row 0 has its own factor, sqrt(1 / N), which makes the transform orthonormal.
TEST(DctPlan, OrthonormalDctTwoMatchesTheDefinition) {
  const int n = 40;
  const auto x = noise(n, 5);
  auto plan = DCTPlan::create(n, 1);
  std::vector<float> out(n);
  plan->apply(x.data(), out.data());
  const auto expected = testing::numpyReference(
      x, "N = len(x); k = np.arange(N)[:, None]; i = np.arange(N)[None, :]\n"
         "s = np.where(k == 0, np.sqrt(1.0 / N), np.sqrt(2.0 / N))\n"
         "y = (s * np.cos(np.pi * k * (2 * i + 1) / (2 * N))) @ x");
  ASSERT_EQ(expected.size(), out.size());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(out[k], expected[k], 1e-5) << k;
}

// Lengths 2047 and 2048 sit on either side of the first uncentred frame. The last case works out
// as (4096 - 2048) / 512 + 1 = 5.
TEST(Stft, FrameCounts) {
  const STFT stft(2048, 1);
  struct Case {
    std::size_t length;
    STFTOptions options;
    int frames;
  } cases[] = {
      {0, {.hop = 441}, 1},                    // centred: 2048 extra samples make one frame
      {44100, {.hop = 441}, 101},
      {2047, {.hop = 441, .center = false}, 0},
      {2048, {.hop = 441, .center = false}, 1},
      {4096, {.center = false}, 5},           // hop 0 means 2048 / 4
  };
  for (const Case& c : cases) EXPECT_EQ(stft.frameCount(c.length, c.options), c.frames) << c.length;
}

// Together the three cases go through every window type, both kinds of padding, the uncentred
// path, a window shorter than the FFT, and normalisation.
TEST(Stft, MagnitudesMatchNumpy) {
  const auto x = noise(3000, 11);
  struct Case {
    STFTOptions options;
    const char* reference;
  } cases[] = {
      {{.hop = 128, .windowType = 0, .center = true, .padMode = 0},
       "w = 0.5 * (1 - np.cos(2 * np.pi * np.arange(512) / 512)); p = np.pad(x, 256, mode='reflect')"},
      {{.hop = 100, .windowType = 1, .center = true, .padMode = 1, .normalize = true},
       "w = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(512) / 512); p = np.pad(x, 256)"},
      {{.hop = 300, .windowLength = 256, .windowType = 2, .center = false},
       "a = 2 * np.pi * np.arange(256) / 256; w = np.zeros(512); "
       "w[128:384] = 0.42 - 0.5 * np.cos(a) + 0.08 * np.cos(2 * a); p = x"},
  };
  const STFT stft(512, 1);
  for (const Case& c : cases) {
    const int frames = stft.frameCount(x.size(), c.options);
    // Magnitudes cannot be negative, so a frame that no block delivered would keep -1 and fail the
    // comparison. 257 is 512 / 2 + 1 bins.
    std::vector<float> got(static_cast<std::size_t>(frames) * 257, -1.0f);
    int blocks = 0;
    // The cases have 24, 31 and 9 frames, none a multiple of 7, so each ends with a shorter block.
    stft.processBlocks(x, c.options, 7, [&](int first, const Matrix& block) {
      ++blocks;
      EXPECT_EQ(block.rows, 257);
      for (int j = 0; j < block.cols; ++j) {
        // The block holds one bin per row, while the reference has one frame per row, so the copy
        // transposes it.
        for (int k = 0; k < 257; ++k) got[static_cast<std::size_t>(first + j) * 257 + static_cast<std::size_t>(k)] = block.at(k, j);
      }
    });
    EXPECT_EQ(blocks, (frames + 6) / 7);
    const std::string hop = std::to_string(c.options.hop);
    const std::string scale = c.options.normalize ? "/ np.sqrt(512)" : "";
    const auto expected = testing::numpyReference(
        x, std::string(c.reference) + "\nn = (len(p) - 512) // " + hop + " + 1\n" +
               "y = np.abs(np.stack([np.fft.rfft(p[i * " + hop + ": i * " + hop + " + 512] * w) for i in range(n)]))" + scale);
    ASSERT_EQ(expected.size(), got.size()) << c.reference;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 2e-3) << c.reference << " at " << i;
  }
}

// The signal gives 601 frames. Blocks of 10 stay on one thread; with 400 the first block is
// computed in parallel and the remaining 201 frames are not. Each frame goes through the same
// arithmetic either way, so the results must be equal bit for bit.
TEST(Stft, ParallelBlocksEqualSmallBlocks) {
  const auto x = noise(441 * 600, 2);
  const STFT stft(2048, 1);
  const STFTOptions options{.hop = 441};
  std::vector<float> small, large;
  stft.processBlocks(x, options, 10, [&](int, const Matrix& m) {
    for (int j = 0; j < m.cols; ++j) for (int k = 0; k < m.rows; ++k) small.push_back(m.at(k, j));
  });
  stft.processBlocks(x, options, 400, [&](int, const Matrix& m) {
    for (int j = 0; j < m.cols; ++j) for (int k = 0; k < m.rows; ++k) large.push_back(m.at(k, j));
  });
  EXPECT_EQ(small, large);
}

// Centring has to be off here: with it on, 100 samples would still make a frame.
TEST(Stft, SignalShorterThanOneFrameCallsNothing) {
  const STFT stft(2048, 1);
  bool called = false;
  stft.processBlocks(std::vector<float>(100), {.center = false}, 16, [&](int, const Matrix&) { called = true; });
  EXPECT_FALSE(called);
}

TEST(VectorKernels, EveryLevelAgreesWithTheScalarSums) {
  const auto a = noise(1003, 7), b = noise(1003, 8);
  // The lengths cover no data, less than one vector, exact vectors of 4 and 8, and vectors with
  // leftovers: 13 is one 8-lane vector and 5 leftovers, or three 4-lane vectors and 1.
  for (std::size_t n : {0u, 3u, 4u, 7u, 8u, 13u, 1003u}) {
    double dot = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(a[i]) * b[i];
      squares += static_cast<double>(a[i]) * a[i];
    }
    // A level above the processor's is lowered by the kernels, so the loop runs on older machines
    // too, where the higher entries repeat a lower variant.
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx, SimdLevel::Avx2Fma}) {
      EXPECT_NEAR(dotProduct(level, a.data(), b.data(), n), dot, 1e-4) << n;
      EXPECT_NEAR(sumOfSquares(level, a.data(), n), squares, 1e-3) << n;
      std::vector<float> scaled(n);
      scaleVector(level, a.data(), 2.5f, scaled.data(), n);
      // Scaling is one multiplication per element in each variant, so exact equality holds here,
      // unlike for the sums above.
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(scaled[i], 2.5f * a[i]);
    }
  }
}

TEST(VectorKernels, ExpAndSigmoidAtEveryLevel) {
  std::vector<float> x = {-100.0f, -88.0f, -31.0f, -5.5f, -1.0f, 0.0f, 0.3f, 1.0f, 7.25f, 30.0f, 50.0f, 88.0f, 100.0f};
  // Brings the total to 33 elements, one more than a multiple of both 4 and 8, so the scalar tail
  // runs after the vectors. The list also reaches past both clamps.
  for (int i = 0; i < 20; ++i) x.push_back(-10.0f + static_cast<float>(i));
  for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx, SimdLevel::Avx2Fma}) {
    std::vector<float> e(x.size()), s(x.size());
    vectorExp(level, x.data(), e.data(), x.size());
    vectorSigmoid(level, x.data(), s.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double expected = std::exp(std::clamp<double>(x[i], -88.37626, 88.37626));
      // 2^n from the exponent bits reaches 0 below about -87.3, where the true value is under 1e-37.
      EXPECT_NEAR(e[i], expected, 2e-6 * expected + 1e-37) << x[i] << " level " << static_cast<int>(level);
      const double sigmoid = 1.0 / (1.0 + std::exp(-std::clamp<double>(x[i], -30.0, 30.0)));
      EXPECT_NEAR(s[i], sigmoid, 1e-6) << x[i];
    }
  }
}

TEST(VectorKernels, SoftmaxOfTwentyFour) {
  std::vector<float> logits(24), p(24);
  // exp(1000) overflows a float, so this passes only if the largest logit is subtracted first. The
  // 2.8 in the reference is that largest value without the offset, 4 * 0.7.
  for (int k = 0; k < 24; ++k) logits[k] = static_cast<float>(k % 5) * 0.7f + 1000.0f;
  softmax24(logits.data(), p.data());
  double sum = 0.0, reference = 0.0;
  for (int k = 0; k < 24; ++k) reference += std::exp((k % 5) * 0.7 - 2.8);
  for (int k = 0; k < 24; ++k) {
    sum += p[k];
    EXPECT_NEAR(p[k], std::exp((k % 5) * 0.7 - 2.8) / reference, 1e-6);
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
}

// Pins the design for default parameters. The first bank starts at the top bin, 98, and the last
// one at bin 2 with three filters, which takes it down to bin 0.
TEST(VqtKernelSet, LengthsBanksAndLowPass) {
  const key::KeyParams params;
  const VqtKernelSet set = VqtKernelSet::design(params);
  ASSERT_EQ(set.filterLengths.size(), 99u);
  EXPECT_EQ(set.filterLengths[0], 13485);
  EXPECT_EQ(set.filterLengths[98], 47);
  ASSERT_EQ(set.banks.size(), 9u);
  EXPECT_EQ(set.banks[0].firstBin, 98);
  EXPECT_EQ(set.banks[8].filterCount, 3);
  EXPECT_EQ(set.banks[8].firstBin, 2);
  ASSERT_EQ(set.lowPass.size(), 256u);
  double sum = 0.0;
  for (std::size_t i = 0; i < 256; ++i) {
    sum += set.lowPass[i];
    // The low-pass filter must be symmetric, and its taps must sum to about 1 so that a constant
    // signal passes at its own level.
    EXPECT_FLOAT_EQ(set.lowPass[i], set.lowPass[255 - i]);
  }
  EXPECT_NEAR(sum, 1.0, 3e-4);
}

TEST(VqtTransform, SineAtABinsFrequencyPeaksInThatBin) {
  const key::KeyParams params;
  VqtTransform transform(params, VqtKernelSet::design(params));
  for (int bin : {3, 20, 41, 57, 69, 86, 98}) {
    // Twelve bins to the octave from 27.5 Hz: bin 69 is about 1480 Hz and bin 98 about 7902 Hz,
    // still under half the 22050 Hz sample rate.
    const double f = 27.5 * std::pow(2.0, bin / 12.0);
    std::vector<float> x(22050 * 6);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i / 22050.0));
    Matrix out;
    std::vector<float> reports;
    transform.compute(x, out, [&](float p) { reports.push_back(p); });
    ASSERT_EQ(out.rows, 99);
    ASSERT_EQ(out.cols, static_cast<int>(x.size() / 512) + 1);
    ASSERT_EQ(reports.size(), 9u);
    EXPECT_FLOAT_EQ(reports.back(), 1.0f);
    // The middle column, 129 of 259, lies around sample 66048. That is much further from either
    // end than the longest filter, 13485 samples, so edge effects stay out of the comparison.
    const int frame = out.cols / 2;
    int best = 0;
    for (int k = 1; k < 99; ++k) if (out.at(k, frame) > out.at(best, frame)) best = k;
    EXPECT_EQ(best, bin) << f << " Hz";
  }
}

}  // namespace
}  // namespace tessaro::inference::dsp
