/*
 * Checks the short-time transform and its inverse in two ways: against the definition within a
 * tolerance, and bit for bit against PlainTransforms, a single-threaded version built on the same
 * FFTPlan. The first shows that the values are right, the second that splitting the work among
 * threads changes nothing. Signals are seeded noise, passed through stft and, for the round trips,
 * on through istft with the same window and settings. Smaller tests fix the window values, the
 * padding rules, the output lengths and the exact error texts.
 */
#include "stems/dsp/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "stems/core/tests/error_of.h"
#include "stems/dsp/aligned_allocator.h"
#include "stems/dsp/fft_plan.h"

namespace tessaro::dsp {
namespace {

using core::testing::errorOf;

constexpr int kReflect = static_cast<int>(PadMode::Reflect);

// Row 0 sets the width, so there must be at least one row and none may be longer than the first: a
// longer one would be copied over the start of the next or past the end.
FloatTensor2 rows(const std::vector<std::vector<float>>& values) {
  FloatTensor2 tensor({static_cast<std::int64_t>(values.size()), static_cast<std::int64_t>(values[0].size())});
  for (std::size_t r = 0; r < values.size(); ++r) std::copy(values[r].begin(), values[r].end(), tensor.data() + r * values[0].size());
  return tensor;
}

FloatTensor2 noise(std::int64_t channels, std::int64_t samples, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  FloatTensor2 signal({channels, samples});
  for (std::int64_t i = 0; i < signal.count(); ++i) signal.data()[i] = value(generator);
  return signal;
}

std::vector<float> row(const FloatTensor2& tensor, std::int64_t r) {
  return {tensor.data() + r * tensor.size(1), tensor.data() + (r + 1) * tensor.size(1)};
}

// The transforms as written out plainly, one frame after the other on one thread, with a plan of
// the same length: the reference that the shared-out work must match to the bit.
struct PlainTransforms {
  int n_fft, hop;
  std::vector<float> window;  // n_fft values

  ComplexTensor3 forward(const FloatTensor2& padded, float scale, bool onesided) const {
    const std::int64_t rows = padded.size(0), length = padded.size(1);
    // The division drops a tail too short for another hop: 9001 samples with n_fft 100 and hop 30
    // give 297 frames, the last one ends at 8980 and 21 samples go unread. The length must be at
    // least n_fft.
    const std::int64_t frames = (length - n_fft) / hop + 1, bins = onesided ? n_fft / 2 + 1 : n_fft;
    ComplexTensor3 result({rows, bins, frames});
    const std::unique_ptr<FFTPlan> plan = FFTPlan::create(n_fft);
    AlignedVector<float> frame(static_cast<std::size_t>(n_fft));
    AlignedVector<std::complex<float>> spectrum(static_cast<std::size_t>(n_fft / 2 + 1));
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t t = 0; t < frames; ++t) {
        for (int i = 0; i < n_fft; ++i) frame[i] = padded(r, t * hop + i) * window[static_cast<std::size_t>(i)];
        plan->forward(frame.data(), spectrum.data());
        for (int k = 0; k <= n_fft / 2; ++k) result(r, k, t) = spectrum[static_cast<std::size_t>(k)] * scale;
        if (!onesided) {
          // The plan yields only bins 0 to n_fft / 2. For real input, bin n_fft - k is the
          // conjugate of bin k, which supplies the rest: with n_fft 16, k = 1 to 7 fills 15 down
          // to 9, and with n_fft 5, k = 1 to 2 fills 4 and 3. The limit keeps the middle bin of an
          // even length from being written twice.
          for (int k = 1; k <= n_fft - n_fft / 2 - 1; ++k) result(r, n_fft - k, t) = std::conj(spectrum[k]) * scale;
        }
      }
    }
    return result;
  }

  // The full overlap-add [rows, (T - 1) hop + n_fft] of every row, each divided by its envelope.
  FloatTensor2 inverse(const ComplexTensor3& spectrogram, float scale) const {
    const std::int64_t rows = spectrogram.size(0), frames = spectrogram.size(2);
    const std::int64_t full = (frames - 1) * hop + n_fft;
    FloatTensor2 output = FloatTensor2::zeros({rows, full});
    FloatTensor2 envelope = FloatTensor2::zeros({rows, full});
    const std::unique_ptr<FFTPlan> plan = FFTPlan::create(n_fft);
    AlignedVector<std::complex<float>> spectrum(static_cast<std::size_t>(n_fft / 2 + 1));
    AlignedVector<float> x(static_cast<std::size_t>(n_fft));
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t t = 0; t < frames; ++t) {
        for (int k = 0; k <= n_fft / 2; ++k) spectrum[static_cast<std::size_t>(k)] = spectrogram(r, k, t);
        plan->backward(spectrum.data(), x.data());
        for (int i = 0; i < n_fft; ++i) {
          const float v = x[static_cast<std::size_t>(i)] * scale;
          const float w = window[static_cast<std::size_t>(i)];
          // Float addition is not associative, so the order in which frames reach a sample decides
          // its last bits. Frames are added with t rising, and a parallel version has to keep that
          // order to match.
          output(r, t * hop + i) = v * w + output(r, t * hop + i);
          // The samples were windowed once before the forward transform and are windowed again
          // here, so each carries the factor w * w; dividing by the summed squares takes it out.
          envelope(r, t * hop + i) = envelope(r, t * hop + i) + w * w;
        }
      }
    }
    for (std::int64_t i = 0; i < output.count(); ++i) {
      // A sample with next to no window weight becomes 0; dividing there would give NaN for 0 / 0
      // or blow up rounding noise.
      output.data()[i] = envelope.data()[i] > 1e-10f ? output.data()[i] / envelope.data()[i] : 0.0f;
    }
    return output;
  }
};

TEST(StemStft, HannWindows) {
  EXPECT_EQ(hannWindow(1, true).count(), 1);
  EXPECT_EQ(hannWindow(1, false)(0), 1.0f);
  EXPECT_TRUE(hannWindow(0, true).empty());
  EXPECT_TRUE(hannWindow(-3, false).empty());
  const FloatTensor1 periodic = hannWindow(4, true);
  const FloatTensor1 symmetric = hannWindow(4, false);
  // The periodic form divides the turn by the length, the symmetric one by the length less 1: at i
  // = 1 that is 0.5 - 0.5 cos(2 pi / 4) = 0.5 against 0.5 - 0.5 cos(2 pi / 3) = 0.75.
  const float expectedPeriodic[] = {0.0f, 0.5f, 1.0f, 0.5f};
  const float expectedSymmetric[] = {0.0f, 0.75f, 0.75f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(periodic(i), expectedPeriodic[i], 1e-6f);
    EXPECT_NEAR(symmetric(i), expectedSymmetric[i], 1e-6f);
  }
}

TEST(StemStft, PaddingTable) {
  struct Case {
    std::vector<float> input;
    int left;
    int right;
    // An int, so that the table can also hold a value that names no mode.
    int mode;
    float fill;
    std::vector<float> expected;
  };
  // Reflection does not repeat the end values, so n values give a pattern of period 2 (n - 1): 1 2
  // 3 4 goes on as 3 2 1 2, with period 6. Five places left of the start is index -5, the same as
  // index 1, which holds 2. A single value has no neighbour to mirror and is repeated.
  const Case cases[] = {
      {{1, 2, 3, 4}, 2, 2, kReflect, 0, {3, 2, 1, 2, 3, 4, 3, 2}},
      {{1, 2, 3, 4}, 5, 0, kReflect, 0, {2, 3, 4, 3, 2, 1, 2, 3, 4}},  // the mirror continues periodically
      {{1, 2, 3, 4}, 0, 7, kReflect, 0, {1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3}},
      {{1, 2}, 3, 3, kReflect, 0, {2, 1, 2, 1, 2, 1, 2, 1}},
      {{5}, 2, 1, kReflect, 0, {5, 5, 5, 5}},
      {{1, 2, 3, 4}, 2, 1, static_cast<int>(PadMode::Edge), 0, {1, 1, 1, 2, 3, 4, 4}},
      {{1, 2, 3}, 1, 2, static_cast<int>(PadMode::Constant), 0.5f, {0.5f, 1, 2, 3, 0.5f, 0.5f}},
      {{1, 2, 3}, 1, 1, 9, -1, {-1, 1, 2, 3, -1}},                 // no such mode: the fill value
      {{1, 2, 3}, -2, 1, kReflect, 0, {1, 2, 3, 2}},               // a negative pad counts as 0
  };
  for (const Case& c : cases) {
    const FloatTensor2 padded = padSignal(rows({c.input}), c.left, c.right, static_cast<PadMode>(c.mode), c.fill);
    EXPECT_EQ(row(padded, 0), c.expected) << "left " << c.left << " right " << c.right << " mode " << c.mode;
  }
  // Two channels without samples leave nothing to mirror, so even in Reflect mode all 2 + 1 places
  // take the fill value.
  const FloatTensor2 empty({2, 0});
  const FloatTensor2 padded = padSignal(empty, 2, 1, PadMode::Reflect, 0.25f);
  EXPECT_EQ(padded.sizes(), (FloatTensor2::Sizes{2, 3}));
  EXPECT_EQ(row(padded, 1), (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

// Frame t, bin k by the definition, in double precision.
std::complex<double> referenceBin(const std::vector<float>& padded, const std::vector<float>& window, int n_fft,
                                  int hop, std::int64_t t, int k) {
  std::complex<double> sum;
  for (int i = 0; i < n_fft; ++i) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(i) * k / n_fft;
    sum += static_cast<double>(padded[static_cast<std::size_t>(t * hop + i)]) * window[static_cast<std::size_t>(i)] *
           std::polar(1.0, angle);
  }
  return sum;
}

TEST(StemStft, FramesAreTheTransformsOfTheWindowedPaddedSignal) {
  struct Case {
    int n_fft;
    int hop;
    int win_length;
    bool normalized;
    bool onesided;
  };
  for (const Case c : {Case{16, 4, 16, true, true}, Case{16, 3, 10, false, true}, Case{5, 2, 5, false, false},
                       Case{12, 5, 7, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "n_fft " << c.n_fft << " hop " << c.hop << " win " << c.win_length);
    const FloatTensor2 signal = noise(2, 41, 5);
    // The empty window asks for the default, which the check below takes to be the symmetric Hann
    // window of win_length values.
    const ComplexTensor3 spectrum = stft(signal, c.n_fft, c.hop, c.win_length, FloatTensor1(), true, kReflect,
                                         c.normalized, c.onesided);
    // Centring pads n_fft / 2 on each side. For n_fft 16 and hop 4 that gives (41 + 16 - 16) / 4 +
    // 1 = 11 frames; for the odd 5 with hop 2, (41 + 4 - 5) / 2 + 1 = 21.
    const std::int64_t frames = (41 + 2 * (c.n_fft / 2) - c.n_fft) / c.hop + 1;
    const std::int64_t bins = c.onesided ? c.n_fft / 2 + 1 : c.n_fft;
    ASSERT_EQ(spectrum.sizes(), (ComplexTensor3::Sizes{2, bins, frames}));

    std::vector<float> window(static_cast<std::size_t>(c.n_fft), 0.0f);
    const FloatTensor1 hann = hannWindow(c.win_length, false);
    // A window shorter than the frame sits in its middle with zeros around it: 10 values in 16
    // take places 3 to 12, and 7 in 12 take 2 to 8, the odd zero going to the right.
    for (int i = 0; i < c.win_length; ++i) window[static_cast<std::size_t>((c.n_fft - c.win_length) / 2 + i)] = hann(i);
    const FloatTensor2 padded = padSignal(signal, c.n_fft / 2, c.n_fft / 2, PadMode::Reflect, 0.0f);
    const double scale = c.normalized ? 1.0 / std::sqrt(static_cast<double>(c.n_fft)) : 1.0;
    for (std::int64_t r = 0; r < 2; ++r) {
      for (std::int64_t t = 0; t < frames; ++t) {
        for (int k = 0; k < bins; ++k) {
          const std::complex<double> expected = referenceBin(row(padded, r), window, c.n_fft, c.hop, t, k) * scale;
          EXPECT_NEAR(spectrum(r, k, t).real(), expected.real(), 1e-4) << r << " " << t << " " << k;
          EXPECT_NEAR(spectrum(r, k, t).imag(), expected.imag(), 1e-4) << r << " " << t << " " << k;
        }
      }
    }
  }
}

TEST(StemStft, ShapesAndTheShortSignalError) {
  const ComplexTensor3 spectrum = stft(noise(1, 10, 1), 4, 2, 4, FloatTensor1(), true, kReflect, false, true);
  EXPECT_EQ(spectrum.sizes(), (ComplexTensor3::Sizes{1, 3, 6}));
  // Without centring no padding is added, so 3 samples stay short of one frame of 4; centred they
  // would be 7 and long enough.
  EXPECT_EQ(errorOf([] { stft(noise(1, 3, 1), 4, 2, 4, FloatTensor1(), false, kReflect, false, true); }),
            "Padded signal length (3) is less than n_fft (4). Cannot compute STFT.");
  EXPECT_EQ(errorOf([] { stft(noise(1, 8, 1), 4, 0, 4, FloatTensor1(), true, kReflect, false, true); }),
            "hop_length must be at least 1");
  EXPECT_EQ(errorOf([] { stft(noise(1, 8, 1), 4, 1, 5, FloatTensor1(), true, kReflect, false, true); }),
            "win_length must lie between 1 and n_fft");
  EXPECT_EQ(errorOf([] { stft(noise(1, 8, 1), 4, 1, 4, hannWindow(3, true), true, kReflect, false, true); }),
            "The window must hold win_length values");
}

TEST(StemStft, TheInverseRefusesABinCountThatDoesNotFit) {
  // 2048 is one bin short of the one-sided 4096 / 2 + 1 = 2049 and half of the two-sided 4096, so
  // this one tensor is refused both ways.
  const ComplexTensor3 spectrum = ComplexTensor3::zeros({1, 2048, 3});
  EXPECT_EQ(errorOf([&] { istft(spectrum, 4096, 1024, 4096, FloatTensor1(), true, true, true, 0); }),
            "For onesided=true, input freq dimension must be n_fft/2 + 1. Got 2048, expected 2049");
  EXPECT_EQ(errorOf([&] { istft(spectrum, 4096, 1024, 4096, FloatTensor1(), true, true, false, 0); }),
            "For onesided=false, input freq dimension must be n_fft. Got 2048, expected 4096");
}

// Lengths the frames reach to the end: (L + 2 (n_fft / 2) - n_fft) is a multiple of the hop.
TEST(StemStft, RoundTripsGiveTheSignalBack) {
  struct Case {
    int n_fft;
    int hop;
    bool periodic;
    bool normalized;
    bool onesided;
    std::int64_t samples;
  };
  // With an even n_fft the padding cancels and the length itself must divide by the hop: 9216 = 9
  // x 1024. With n_fft 15 the padding is 14, one less than the frame, so 101 samples leave 100 =
  // 20 x 5.
  const Case cases[] = {
      {4096, 1024, false, true, true, 9216},  // the Demucs transforms
      {512, 128, true, false, true, 3072},    // the MDX form
      {15, 5, true, false, true, 101},        // odd n_fft
      {16, 4, false, true, false, 76},        // two-sided
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n_fft " << c.n_fft << " hop " << c.hop);
    const FloatTensor2 signal = noise(3, c.samples, 9);
    const FloatTensor1 window = hannWindow(c.n_fft, c.periodic);
    const ComplexTensor3 spectrum =
        stft(signal, c.n_fft, c.hop, c.n_fft, window, true, kReflect, c.normalized, c.onesided);
    const FloatTensor2 back = istft(spectrum, c.n_fft, c.hop, c.n_fft, window, true, c.normalized, c.onesided,
                                    static_cast<int>(c.samples));
    ASSERT_EQ(back.sizes(), signal.sizes());
    for (std::int64_t i = 0; i < signal.count(); ++i) ASSERT_NEAR(back.data()[i], signal.data()[i], 2e-5f) << i;
  }
}

// However many rows and frames share out the work, every frame is its own plan's transform and every
// sample of the inverse sums its frames in frame order: the results match the plain transforms to
// the bit. A few rows of many frames split each row among the workers; many rows split the rows.
TEST(StemStft, SharedOutWorkGivesThePlainTransformsBits) {
  struct Case {
    int rows, n_fft, hop, win_length;
    bool center, normalized, onesided;
    std::int64_t samples;
    // 0 keeps the length that the frames give.
    int length;
  };
  const Case cases[] = {
      {1, 256, 64, 256, true, true, true, 40000, 0},     // one row of 626 frames
      {2, 480, 64, 480, true, false, true, 30000, 29000},  // the MDX form: hop and n_fft of several reaches
      {2, 100, 30, 80, false, false, true, 9001, 9500},  // a hop that does not divide n_fft, a shorter window
      {3, 64, 16, 64, true, true, false, 5000, 0},      // two-sided
      {40, 64, 16, 64, true, true, true, 3000, 2000},   // more rows than workers
      {2, 64, 16, 64, true, false, true, 60, 0},         // fewer frames than one range needs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.rows << " n_fft " << c.n_fft << " hop " << c.hop);
    const FloatTensor2 signal = noise(c.rows, c.samples, 21);
    const FloatTensor1 window = hannWindow(c.win_length, true);
    PlainTransforms plain{c.n_fft, c.hop, std::vector<float>(static_cast<std::size_t>(c.n_fft), 0.0f)};
    std::copy(window.data(), window.data() + c.win_length, plain.window.begin() + (c.n_fft - c.win_length) / 2);

    const ComplexTensor3 spectrum =
        stft(signal, c.n_fft, c.hop, c.win_length, window, c.center, kReflect, c.normalized, c.onesided);
    const FloatTensor2 padded = c.center ? padSignal(signal, c.n_fft / 2, c.n_fft / 2, PadMode::Reflect, 0.0f) : signal;
    // Worked out in float, unlike the double in the tolerance test above: a scale that differed in
    // its last bit could already break the byte comparison.
    const float forwardScale = c.normalized ? 1.0f / std::sqrt(static_cast<float>(c.n_fft)) : 1.0f;
    const ComplexTensor3 expectedSpectrum = plain.forward(padded, forwardScale, c.onesided);
    ASSERT_EQ(spectrum.sizes(), expectedSpectrum.sizes());
    EXPECT_EQ(std::memcmp(spectrum.data(), expectedSpectrum.data(), spectrum.bytes()), 0);

    const FloatTensor2 back =
        istft(spectrum, c.n_fft, c.hop, c.win_length, window, c.center, c.normalized, c.onesided, c.length);
    const FloatTensor2 sums = plain.inverse(spectrum, c.normalized ? std::sqrt(static_cast<float>(c.n_fft)) : 1.0f);
    const std::int64_t offset = c.center ? c.n_fft / 2 : 0;
    // Centring removes n_fft / 2 samples from each end. In the uncentred case of 9001 samples the
    // frames end at 8980, so the requested length of 9500 closes with 520 zeros.
    const std::int64_t kept = sums.size(1) - 2 * offset;
    ASSERT_EQ(back.size(1), c.length > 0 ? c.length : kept);
    for (std::int64_t r = 0; r < back.size(0); ++r) {
      for (std::int64_t j = 0; j < back.size(1); ++j) {
        const float expected = j < kept ? sums(r, offset + j) : 0.0f;
        ASSERT_EQ(std::memcmp(&back(r, j), &expected, sizeof(float)), 0) << "row " << r << " sample " << j;
      }
    }
  }
}

TEST(StemStft, TheInverseLengthRuleAndUncoveredSamples) {
  const FloatTensor2 signal = noise(1, 40, 3);
  const ComplexTensor3 spectrum = stft(signal, 8, 2, 8, FloatTensor1(), true, kReflect, false, true);  // 21 frames
  const FloatTensor2 natural = istft(spectrum, 8, 2, 0, FloatTensor1(), true, false, true, 0);
  ASSERT_EQ(natural.size(1), 40);  // (21 - 1) x 2 + 8 - 2 x 4
  const FloatTensor2 shorter = istft(spectrum, 8, 2, 0, FloatTensor1(), true, false, true, 25);
  const FloatTensor2 longer = istft(spectrum, 8, 2, 0, FloatTensor1(), true, false, true, 50);
  ASSERT_EQ(shorter.size(1), 25);
  ASSERT_EQ(longer.size(1), 50);
  // A requested length only cuts or extends the natural result, so the shared samples must be
  // equal, not merely near, and places 40 to 49 hold zeros.
  for (std::int64_t i = 0; i < 50; ++i) {
    if (i < 25) {
      EXPECT_EQ(shorter(0, i), natural(0, i));
    }
    EXPECT_EQ(longer(0, i), i < 40 ? natural(0, i) : 0.0f);
  }

  // One centred frame keeps no samples before the length rule.
  const ComplexTensor3 one = ComplexTensor3::zeros({2, 5, 1});
  EXPECT_EQ(istft(one, 8, 2, 8, FloatTensor1(), true, false, true, 0).sizes(), (FloatTensor2::Sizes{2, 0}));
  EXPECT_EQ(istft(one, 8, 2, 8, FloatTensor1(), true, false, true, 3).sizes(), (FloatTensor2::Sizes{2, 3}));

  // Uncentred with a hop beyond the frame: samples no window covers, and the symmetric window's zero
  // ends, come out as 0, not as a division by the empty envelope.
  ComplexTensor3 ones = ComplexTensor3::zeros({1, 5, 2});
  // Only the constant bin is set, so both frames come back as one positive level. Frame 0 covers
  // samples 0 to 7 and frame 1 covers 10 to 17, which leaves 8 and 9 bare.
  ones(0, 0, 0) = ones(0, 0, 1) = {1.0f, 0.0f};
  const FloatTensor2 gaps = istft(ones, 8, 10, 8, FloatTensor1(), false, false, true, 0);
  ASSERT_EQ(gaps.size(1), 18);
  for (std::int64_t i : {0, 7, 8, 9, 10, 17}) EXPECT_EQ(gaps(0, i), 0.0f) << i;
  for (std::int64_t i = 0; i < gaps.count(); ++i) EXPECT_FALSE(std::isnan(gaps.data()[i]));
  // A sample well inside a window stays positive, so the zeros above do not come from an output
  // that is zero throughout.
  EXPECT_GT(gaps(0, 3), 0.0f);
}

}  // namespace
}  // namespace tessaro::dsp
