/*
 * Checks the live audio analysis from its parts up to the stateful analyser: fft2048() against a
 * direct sum, reduceBands() and spectrumBands() on inputs with known answers, then
 * LiveAudioAnalyser over successive blocks. The analyser keeps peaks, bands and history between
 * update() calls, so the order of the calls and the seconds passed to each decide what a test
 * expects. Blocks are interleaved stereo, and their length is passed in frames, half the number of
 * floats.
 */
#include "engine/video/elements/live_audio_analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace tessaro::audio_engine::video {
namespace {

std::vector<float> sine(double hz, double amplitude, std::size_t frames, int rate = 44100) {
  std::vector<float> block(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    block[2 * i] = block[2 * i + 1] = value;
  }
  return block;
}

// Geometric middle of band i of 48 that divide 35 Hz to 16 kHz evenly on a log scale. Band 0 runs
// from 35 to about 39.8 Hz, with its centre near 37.3 Hz.
double bandCentre(std::size_t i) {
  const double ratio = 16000.0 / 35.0;
  return 35 * std::sqrt(std::pow(ratio, double(i) / 48) * std::pow(ratio, double(i + 1) / 48));
}

TEST(LiveAudioAnalysis, TheTransformMatchesADirectSum) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1, 1);
  std::array<double, 2048> real{};
  std::array<double, 2048> imag{};
  for (double& x : real) x = value(random);
  for (double& x : imag) x = value(random);
  // fft2048() works in place, so the direct sum needs copies of the input.
  const auto inputReal = real;
  const auto inputImag = imag;
  fft2048(real, imag);
  // Five bins, among them the constant term, the middle and the last; a direct sum for all 2048
  // would take about four million terms.
  for (std::size_t k : {0u, 1u, 37u, 1024u, 2047u}) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < 2048; ++n) {
      sum += std::complex<double>(inputReal[n], inputImag[n]) *
             std::polar(1.0, -2 * std::numbers::pi * double(k * n) / 2048);
    }
    EXPECT_NEAR(real[k], sum.real(), 1e-9) << k;
    EXPECT_NEAR(imag[k], sum.imag(), 1e-9) << k;
  }
}

TEST(LiveAudioAnalysis, ReducesBandsToTheLargestOfEachShare) {
  std::vector<double> levels(48);
  for (std::size_t i = 0; i < 48; ++i) levels[i] = double(i) / 100;
  levels[5] = -3;
  const auto halves = reduceBands(levels, 24);
  ASSERT_EQ(halves.size(), 24u);
  EXPECT_DOUBLE_EQ(halves[0], 0.01);
  EXPECT_DOUBLE_EQ(halves[2], 0.04) << "the negative value loses to its neighbour";
  EXPECT_DOUBLE_EQ(halves[23], 0.47);
  const auto forty = reduceBands(levels, 40);
  EXPECT_DOUBLE_EQ(forty[0], 0.01);  // inputs 0 and 1 (lo 0, hi ceil(1.2) = 2)
  // Output 39 takes inputs 46 and 47 (lo floor(46.8), hi 48).
  EXPECT_DOUBLE_EQ(forty[39], 0.47);
  // With more outputs than inputs each input serves two outputs, and a negative level comes out as
  // 0.
  const auto more = reduceBands(std::vector<double>{-1, 0.5}, 4);
  EXPECT_EQ(more, (std::vector<double>{0, 0, 0.5, 0.5}));
}

TEST(LiveAudioAnalysis, ASineLightsItsOwnBand) {
  const auto block = sine(1000, 1, 4096);
  const auto levels = spectrumBands(block.data(), 4096, 44100);
  const std::size_t loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
  const double lo = 35 * std::pow(16000.0 / 35.0, double(loudest) / 48);
  const double hi = 35 * std::pow(16000.0 / 35.0, double(loudest + 1) / 48);
  EXPECT_LE(lo, 1000);
  EXPECT_GE(hi, 1000);
  // Unit amplitude reads about 0 dB (less the window's scalloping), plus the tilt.
  const double tilt = 4.5 * std::log2(bandCentre(loudest) / 1000);
  EXPECT_NEAR(levels[loudest] - tilt, -0.75, 0.8);

  const std::vector<float> silence(2 * 4096, 0.0f);
  const auto quiet = spectrumBands(silence.data(), 4096, 44100);
  // Silence reads as a floor of -140 dB before the tilt, not as minus infinity; band 0 comes to
  // about -161 dB.
  for (std::size_t i = 0; i < 48; ++i) EXPECT_NEAR(quiet[i], -140 + 4.5 * std::log2(bandCentre(i) / 1000), 1e-9);
}

TEST(LiveAudioAnalysis, PeaksFollowAndBandsMoveWithTheirTimeConstants) {
  LiveAudioAnalyser analyser;
  // NaN marks a peak that has no measurement yet.
  EXPECT_TRUE(std::isnan(analyser.peak()));
  const auto loud = sine(60, 1, 4096);
  auto result = analyser.update(loud.data(), 4096, 44100, 0);
  // No time passed: the bands stay, the peaks take the measurement, the energy enters the history.
  for (double band : result.bands) EXPECT_EQ(band, 0);
  EXPECT_FALSE(std::isnan(analyser.peak()));
  ASSERT_EQ(result.history.size(), 1u);
  EXPECT_DOUBLE_EQ(result.history[0], 1.0) << "the bass peak is the measurement itself";
  const double peak = analyser.peak();

  const std::vector<float> silence(2 * 4096, 0.0f);
  result = analyser.update(silence.data(), 4096, 44100, 0.1);
  // In silence the peak sinks towards -36 with a time constant of 4 s: 0.1 s covers 1 -
  // exp(-0.025), about 2.5 % of the way.
  EXPECT_NEAR(analyser.peak(), peak + (-36 - peak) * (1 - std::exp(-0.1 / 4)), 1e-9);
  // 0.1 s is 1.5 slots, and the phase is the part after the whole slots.
  EXPECT_DOUBLE_EQ(result.phase, 0.5);

  // A target above the band rises with 0.02 s, one below falls with 0.2 s.
  LiveAudioAnalyser rising;
  // A fresh analyser, because the silent block has already moved the first one's peaks.
  rising.update(loud.data(), 4096, 44100, 0);
  const double target = rising.update(loud.data(), 4096, 44100, 0).bands[0];
  EXPECT_EQ(target, 0);
  const auto up = rising.update(loud.data(), 4096, 44100, 0.01).bands;
  const double peakBand = *std::max_element(up.begin(), up.end());
  // Half a time constant towards 1 gives 0.393; the silent step after it keeps exp(-0.05) of that,
  // which ends near 0.374.
  EXPECT_NEAR(peakBand, 1 - std::exp(-0.01 / 0.02), 1e-6);
  const auto down = rising.update(silence.data(), 4096, 44100, 0.01).bands;
  EXPECT_NEAR(*std::max_element(down.begin(), down.end()), peakBand * std::exp(-0.01 / 0.2), 1e-6);
}

TEST(LiveAudioAnalysis, TheHistoryAdvancesInSlotsAndStaysBounded) {
  LiveAudioAnalyser analyser;
  const std::vector<float> few(2 * 3, 0.5f);
  // Fewer than 4 frames is silence, but time runs: 0.5 s counts as 0.1 s, 1.5 slots.
  auto result = analyser.update(few.data(), 3, 44100, 0.5);
  EXPECT_EQ(result.history.size(), 2u);
  EXPECT_DOUBLE_EQ(result.phase, 0.5);
  // No samples and a NaN duration: time stands still and the history keeps its two entries.
  result = analyser.update(nullptr, 0, 44100, NAN);
  EXPECT_EQ(result.history.size(), 2u);
  // 200 x 1/30 s is 100 slots, enough to run into the limit.
  for (int i = 0; i < 200; ++i) result = analyser.update(few.data(), 3, 44100, 1.0 / 30);
  EXPECT_EQ(result.history.size(), LiveAudioAnalyser::kMaxHistory);
  for (double energy : result.history) EXPECT_EQ(energy, 0);
}

TEST(LiveAudioAnalysis, AtThirtyFramesASecondTheSlotChangesEverySecondFrame) {
  LiveAudioAnalyser analyser;
  std::vector<std::size_t> sizes;
  for (int frame = 0; frame < 6; ++frame) sizes.push_back(analyser.update(nullptr, 0, 44100, 1.0 / 30).history.size());
  // Each frame is half a slot: the first opens the history, and the second, fourth and sixth each
  // complete a slot and add an entry.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 2, 3, 3, 4}));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
