/*
 * Checks the spectrogram wrappers on small synthetic tensors, without a model or a session. The
 * main path is the one a segment takes: aligned spectrogram, channel pairs, source spectrograms,
 * aligned inverse. Where two routes must give the same samples they are compared bit by bit, while
 * the round trip through the transforms is held to a tolerance and only away from the edges. The
 * remaining tests cover sizes, padding and refused shapes. Each test builds its own data, so they
 * can run in any order.
 */
#include "stems/demucs/spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessaro::demucs {
namespace {

// The seed makes the values repeatable with one standard library, but the distribution's algorithm
// is left to the implementation. Tests may compare results made from the noise, not write down its
// values.
FloatTensor3 noise(std::int64_t batch, std::int64_t channels, std::int64_t samples, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  FloatTensor3 audio({batch, channels, samples});
  for (std::int64_t i = 0; i < audio.count(); ++i) audio.data()[i] = value(generator);
  return audio;
}

// A few sines well below the Nyquist frequency, whose dropped last bin holds next to nothing.
FloatTensor3 tones(std::int64_t channels, std::int64_t samples) {
  FloatTensor3 audio({1, channels, samples});
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t n = 0; n < samples; ++n) {
      const double t = static_cast<double>(n);
      // The fastest term, 1.9 radians per sample, falls near bin 1.9 / (2 pi) x 4096 = 1239 of
      // 2048, far from the dropped one. Only the first term depends on the channel, by its phase,
      // which is enough to tell the channels apart.
      audio(0, c, n) = static_cast<float>(0.5 * std::sin(0.01 * t + c) + 0.3 * std::sin(0.37 * t) + 0.1 * std::cos(1.9 * t));
    }
  }
  return audio;
}

// The aligned transforms drop the two outer frames at each end, so the inverse gives the signal back
// only where the kept frames alone cover it: from 1.5 hops in to 1.5 hops before the padded end.
TEST(StemDemucsSpectrogram, ASegmentHasOneFramePerHopAndItsInteriorComesBack) {
  const FloatTensor3 segment = tones(2, 343980);
  const ComplexTensor4 z = alignedSpectrogram(segment, 4096, 1024);
  // 343980 / 1024 = 335.9 gives 336 frames, and of the 4096 / 2 + 1 = 2049 bins the last is
  // dropped.
  ASSERT_EQ(z.sizes(), (ComplexTensor4::Sizes{1, 2, 2048, 336}));

  // The network's view of it and back: channel pairs, four identical sources.
  const FloatTensor4 pairs = packChannelPairs(z);
  ASSERT_EQ(pairs.sizes(), (FloatTensor4::Sizes{1, 4, 2048, 336}));
  EXPECT_EQ(pairs(0, 2, 100, 7), z(0, 1, 100, 7).real());
  EXPECT_EQ(pairs(0, 3, 100, 7), z(0, 1, 100, 7).imag());
  FloatTensor5 output({1, 4, 4, 2048, 336});
  for (std::int64_t s = 0; s < 4; ++s) {
    // With a batch of one, each source is one unbroken block of pairs.count() values, so a plain
    // copy at s times that offset fills it. A larger batch would need the copy per batch entry.
    std::copy(pairs.data(), pairs.data() + pairs.count(), output.data() + s * pairs.count());
  }
  const ComplexTensor5 sources = sourceSpectrograms(ComplexTensor4(), output, true);
  ASSERT_EQ(sources.sizes(), (ComplexTensor5::Sizes{1, 4, 2, 2048, 336}));
  EXPECT_EQ(sources(0, 3, 1, 100, 7), z(0, 1, 100, 7));

  const FloatTensor4 audio = alignedInverseSpectrogram(sources, 343980, 0, 1024);
  ASSERT_EQ(audio.sizes(), (FloatTensor4::Sizes{1, 4, 2, 343980}));
  // 344064 - 1536 = 342528, so the last 1452 samples of the segment are left out of the
  // comparison.
  const std::int64_t interiorEnd = 336 * 1024 - 1536;
  for (std::int64_t s : {0, 3}) {
    for (std::int64_t c = 0; c < 2; ++c) {
      // The step of 97 shares no factor with the hop of 1024, so the samples checked fall on ever
      // different positions within a hop instead of the same few.
      for (std::int64_t n = 1536; n < interiorEnd; n += 97) {
        ASSERT_NEAR(audio(0, s, c, n), segment(0, c, n), 1e-3f) << s << " " << c << " " << n;
      }
    }
  }
}

TEST(StemDemucsSpectrogram, ShortAndOddLengthsKeepTheirLength) {
  for (std::int64_t length : {1L, 5L, 1000L, 1025L, 4097L}) {
    SCOPED_TRACE(length);
    const FloatTensor3 audio = noise(1, 1, length, static_cast<unsigned>(length));
    const ComplexTensor4 z = alignedSpectrogram(audio, 4096, 1024);
    // The integer form of ceil(length / 1024): 1, 5 and 1000 samples give 1 frame, 1025 give 2 and
    // 4097 give 5.
    ASSERT_EQ(z.sizes(), (ComplexTensor4::Sizes{1, 1, 2048, (length + 1023) / 1024}));
    ComplexTensor5 sources({1, 1, 1, z.size(2), z.size(3)});
    std::copy(z.data(), z.data() + z.count(), sources.data());
    // Only the size is checked, since signals this short lie largely or wholly within the edges
    // that do not come back.
    EXPECT_EQ(alignedInverseSpectrogram(sources, length, 0, 1024).sizes(), (FloatTensor4::Sizes{1, 1, 1, length}));
  }
}

TEST(StemDemucsSpectrogram, PaddingGuardsShortSignals) {
  FloatTensor3 three({1, 1, 3});
  three(0, 0, 0) = 1;
  three(0, 0, 1) = 2;
  three(0, 0, 2) = 3;
  // Zeros first (1 before, 2 after), then a mirror by (4, 0) of the lengthened signal.
  const FloatTensor3 padded = padLastAxis(three, 5, 2, "reflect", 0.0f);
  EXPECT_EQ(std::vector<float>(padded.data(), padded.data() + padded.count()),
            (std::vector<float>{0, 3, 2, 1, 0, 1, 2, 3, 0, 0}));
  const FloatTensor3 constant = padLastAxis(three, 5, 2, "constant", 0.5f);
  EXPECT_EQ(std::vector<float>(constant.data(), constant.data() + constant.count()),
            (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 2, 3, 0.5f, 0.5f}));
  // The larger pad, 2, is already below the length of 3, so no zeros are added and the mirror
  // leaves out the edge sample itself.
  const FloatTensor3 longEnough = padLastAxis(three, 2, 1, "reflect", 0.0f);
  EXPECT_EQ(std::vector<float>(longEnough.data(), longEnough.data() + longEnough.count()),
            (std::vector<float>{3, 2, 1, 2, 3, 2}));
}

TEST(StemDemucsSpectrogram, AHopBelowFourToTheScaleBecomesOne) {
  ComplexTensor5 spectrogram = ComplexTensor5::zeros({1, 1, 1, 4, 6});
  spectrogram(0, 0, 0, 1, 2) = {1.0f, 0.5f};
  // The hop is 2 / 4 = 0 in whole numbers, which has to be raised to 1; the result must then equal
  // that of a hop of 1 given directly.
  const FloatTensor4 scaled = alignedInverseSpectrogram(spectrogram, 9, 1, 2);
  const FloatTensor4 hopOne = alignedInverseSpectrogram(spectrogram, 9, 0, 1);
  ASSERT_EQ(scaled.size(3), 9);
  EXPECT_EQ(std::vector<float>(scaled.data(), scaled.data() + 9), std::vector<float>(hopOne.data(), hopOne.data() + 9));
}

TEST(StemDemucsSpectrogram, ChannelPairsAndMasks) {
  FloatTensor5 odd({1, 4, 3, 2, 2});
  try {
    sourceSpectrograms(ComplexTensor4(), odd, true);
    // Reached only when nothing was thrown; without it a call that accepted the odd size would
    // pass unnoticed.
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Expected even number of channels for real/imag pairs");
  }

  ComplexTensor4 mixture({1, 2, 3, 2});
  for (std::int64_t i = 0; i < mixture.count(); ++i) mixture.data()[i] = {static_cast<float>(i), -static_cast<float>(i)};
  FloatTensor5 mask({1, 2, 2, 3, 2});
  for (std::int64_t i = 0; i < mask.count(); ++i) mask.data()[i] = 0.5f * static_cast<float>(i % 3);
  const ComplexTensor5 masked = sourceSpectrograms(mixture, mask, false);
  ASSERT_EQ(masked.sizes(), (ComplexTensor5::Sizes{1, 2, 2, 3, 2}));
  // The mask value has flat index 23, and 23 % 3 = 2 makes it 1.0; the mixture value has index 11
  // and is (11, -11). The source axis exists only in the mask, so each source masks the same
  // mixture.
  EXPECT_EQ(masked(0, 1, 1, 2, 1), mixture(0, 1, 2, 1) * mask(0, 1, 1, 2, 1));
  // The mask has three frames where the mixture has two, and must be refused rather than read out
  // of step.
  EXPECT_THROW(sourceSpectrograms(mixture, FloatTensor5({1, 2, 2, 3, 3}), false), std::runtime_error);
}

TEST(StemDemucsSpectrogram, ChannelPairsInvertAsTheirComplexSpectrogramsDo) {
  FloatTensor5 pairs({1, 4, 4, 2048, 6});
  std::mt19937 generator(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (std::int64_t i = 0; i < pairs.count(); ++i) pairs.data()[i] = value(generator);
  const FloatTensor4 direct = alignedInverseOfChannelPairs(pairs, 5000, 0, 1024);
  const FloatTensor4 viaComplex = alignedInverseSpectrogram(sourceSpectrograms(ComplexTensor4(), pairs, true), 5000, 0, 1024);
  ASSERT_EQ(direct.sizes(), (FloatTensor4::Sizes{1, 4, 2, 5000}));
  ASSERT_EQ(direct.sizes(), viaComplex.sizes());
  EXPECT_EQ(std::memcmp(direct.data(), viaComplex.data(), direct.bytes()), 0);
  // Three channels cannot form pairs, and the direct route has to refuse them just as
  // sourceSpectrograms does.
  EXPECT_THROW(alignedInverseOfChannelPairs(FloatTensor5({1, 1, 3, 4, 2}), 10, 0, 1024), std::runtime_error);
}

// The aligned inverse reads the sources' spectra where they lie: to the bit what the inverse of the
// spectrogram padded with one empty bin and two empty frames on each side gives, from 1.5 hops in.
TEST(StemDemucsSpectrogram, TheAlignedInverseIsThatOfThePaddedSpectrogram) {
  struct Case {
    std::int64_t bins, frames, length;
    int scale;
    std::int64_t hop;
  };
  for (const Case& c : {Case{2048, 12, 11000, 0, 1024}, Case{64, 40, 1250, 0, 32}, Case{16, 9, 70, 1, 36}, Case{8, 5, 9, 1, 2}}) {
    SCOPED_TRACE(::testing::Message() << "bins " << c.bins << " hop " << c.hop << " scale " << c.scale);
    ComplexTensor5 sources({1, 2, 2, c.bins, c.frames});
    std::mt19937 generator(static_cast<unsigned>(c.bins));
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < sources.count(); ++i) sources.data()[i] = {value(generator), value(generator)};

    ComplexTensor5 padded = ComplexTensor5::zeros({1, 2, 2, c.bins + 1, c.frames + 4});
    for (std::int64_t row = 0; row < 4; ++row) {
      for (std::int64_t k = 0; k < c.bins; ++k) {
        // The frames move by two, but the bins keep their index, so the empty bin is the last one.
        for (std::int64_t t = 0; t < c.frames; ++t) padded(0, row / 2, row % 2, k, t + 2) = sources(0, row / 2, row % 2, k, t);
      }
    }
    // The divisor covers just the scales 0 and 1 used above. The four cases give hops of 1024, 32,
    // 36 / 4 = 9 and, from 2 / 4 = 0, 1.
    const std::int64_t hl = std::max<std::int64_t>(c.hop / (c.scale == 0 ? 1 : 4), 1);
    // The half is taken first, in whole numbers: a hop of 9 gives 3 x 4 = 12, not 13, and a hop of
    // 1 gives no edge at all. For the third case the padded length is then 9 x 8 + 2 x 12 = 96.
    const std::int64_t edge = 3 * (hl / 2);
    const std::int64_t paddedLength = hl * static_cast<std::int64_t>(std::ceil(static_cast<float>(c.length) / static_cast<float>(hl))) + 2 * edge;
    const FloatTensor4 whole = inverseSpectrogram(padded, hl, paddedLength, 0);

    const FloatTensor4 aligned = alignedInverseSpectrogram(sources, c.length, c.scale, c.hop);
    ASSERT_EQ(aligned.sizes(), (FloatTensor4::Sizes{1, 2, 2, c.length}));
    for (std::int64_t row = 0; row < 4; ++row) {
      // The whole inverse still carries the edge in front, so its samples are read from there on.
      EXPECT_EQ(std::memcmp(&aligned(0, row / 2, row % 2, 0), &whole(0, row / 2, row % 2, edge), c.length * sizeof(float)), 0)
          << "row " << row;
    }
  }
}

TEST(StemDemucsSpectrogram, GeneralTransformsKeepTheirLeadingAxes) {
  const FloatTensor3 audio = noise(2, 3, 100, 4);
  const ComplexTensor4 z = computeSpectrogram(audio, 16, std::nullopt, 1);  // n' = 32, hop 4
  EXPECT_EQ(z.sizes(), (ComplexTensor4::Sizes{2, 3, 17, 26}));
  ComplexTensor5 sources({2, 3, 1, z.size(2), z.size(3)});
  std::copy(z.data(), z.data() + z.count(), sources.data());
  // The forward hop was 4 and this one is 8, so the signal itself cannot come back and only the
  // sizes are compared. The 26 frames span about 25 x 8 = 200 samples, which the given length cuts
  // to 100.
  const FloatTensor4 back = inverseSpectrogram(sources, std::nullopt, 100, 0);  // n_fft 32, window 32, hop 8
  EXPECT_EQ(back.sizes(), (FloatTensor4::Sizes{2, 3, 1, 100}));
}

}  // namespace
}  // namespace tessaro::demucs
