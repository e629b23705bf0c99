/*
 * Checks the path from unsigned audio bytes to transform, smoothed time arrays, spectra and band
 * levels. Inputs are generated sines or silence at byte value 128, so expected results follow from
 * arithmetic or from comparing two runs. The transform is measured against a directly summed DFT.
 */
#include "engine/video/visualizer/audio/audio_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/video/visualizer/audio/band_levels.h"
#include "engine/video/visualizer/audio/fft.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

// One block of 1024 bytes centred on 128; amplitudes up to 127 stay within a byte.
std::vector<std::uint8_t> sine(double cyclesPerBlock, double amplitude) {
  std::vector<std::uint8_t> bytes(1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(
        std::lround(128 + amplitude * std::sin(2 * std::numbers::pi * cyclesPerBlock * static_cast<double>(i) / 1024)));
  }
  return bytes;
}

TEST(VisualizerFft, EqualisedMagnitudesOfTheTransform) {
  const bc::Fft fft;
  EXPECT_EQ(fft.equalizeTable()[0], 0.0f);
  // EXPECT_EQ treats -0 and +0 as equal, so the sign of the first entry needs its own check.
  EXPECT_TRUE(std::signbit(fft.equalizeTable()[0]));
  EXPECT_NEAR(fft.equalizeTable()[511], 0.1248, 1e-4);
  // A fractional number of cycles spreads energy over many bins, so the sampled bins carry more
  // than rounding noise.
  const auto bytes = sine(37.25, 90);
  std::vector<std::int8_t> input(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) input[i] = static_cast<std::int8_t>(bytes[i] - 128);
  const auto out = fft.transform(input);
  // Every seventh bin, 74 in all, keeps the direct sum cheap.
  for (std::size_t k = 0; k < 512; k += 7) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < 1024; ++i) {
      sum += static_cast<double>(input[i]) * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i) / 1024);
    }
    const double expected = fft.equalizeTable()[k] * std::abs(sum);
    // The tolerance is absolute near zero and relative for large magnitudes.
    EXPECT_NEAR(out[k], expected, 1e-3 * (1 + expected)) << k;
  }
}

TEST(VisualizerAudioAnalysis, SignedSmoothedAndHalfRate) {
  bc::AudioAnalysis analysis;
  std::vector<std::uint8_t> left(1024, 128);
  left[0] = 125;  // -3
  left[1] = 126;  // -2: (-2 + -3) / 2 = -2.5 truncates to -2
  left[2] = 126;
  const std::vector<std::uint8_t> right(1024, 128);
  analysis.update(left, left, right);
  EXPECT_EQ(analysis.timeArrayL[0], -3);  // j = 0 averages with itself
  EXPECT_EQ(analysis.timeArrayL[1], -2);
  EXPECT_EQ(analysis.timeArrayR[1], 0);
  const std::vector<std::uint8_t> shortSpan(10, 128);
  analysis.update(shortSpan, shortSpan, shortSpan);
  EXPECT_EQ(analysis.timeArrayL[4], 0);
  EXPECT_EQ(analysis.timeArrayL[5], -64);   // index 10 averages 0 (-128) with silence
  EXPECT_EQ(analysis.timeArrayL[6], -128);  // missing bytes are 0, full negative amplitude
  float energy = 0;
  for (const auto value : analysis.spectrum) energy += value;
  EXPECT_GT(energy, 0.0f);
}

TEST(VisualizerAudioAnalysis, ChannelSpectraOnDemand) {
  bc::AudioAnalysis analysis;
  const auto tone = sine(20, 100);
  const std::vector<std::uint8_t> silence(1024, 128);
  analysis.update(tone, tone, silence);
  const auto left = analysis.spectrumL();
  // Exact equality holds because the first two arguments of update were the same samples.
  EXPECT_EQ(left, analysis.spectrum);
  for (const auto value : analysis.spectrumR()) EXPECT_EQ(value, 0.0f);
  // Swapping the channels shows that a spectrum read earlier is not returned again after a new
  // update.
  analysis.update(silence, silence, tone);
  for (const auto value : analysis.spectrumL()) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(analysis.spectrumR(), left);
}

TEST(VisualizerBandLevels, BandsAndSmoothing) {
  bc::AudioAnalysis analysis;
  bc::BandLevels levels(analysis);
  EXPECT_EQ(levels.starts, (std::array<std::int32_t, 3>{0, 6, 64}));
  EXPECT_EQ(levels.stops, (std::array<std::int32_t, 3>{6, 64, 255}));
  const std::vector<std::uint8_t> silence(1024, 128);
  analysis.update(silence, silence, silence);
  int frames = 0;
  // Lets the long average decay under silence; the cap of 1000 frames ends the loop if it never
  // does.
  for (; frames < 1000 && levels.longAverage[0] >= 0.001f; ++frames) levels.update(30, frames);
  EXPECT_GT(frames, 50);
  EXPECT_LT(frames, 1000);
  // With averages this small the levels are expected to rest at exactly 1.
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(levels.value[b], 1.0f);
    EXPECT_EQ(levels.attack[b], 1.0f);
  }
}

TEST(VisualizerBandLevels, FrameRateIsClampedAndEarlyFramesAverageFast) {
  const auto tone = sine(3, 60);
  // Builds fresh objects for each call, so results differ only through fps and frame.
  const auto levelsAfter = [&](double fps, double frame) {
    bc::AudioAnalysis analysis;
    bc::BandLevels levels(analysis);
    analysis.update(tone, tone, tone);
    levels.update(fps, frame);
    return levels.longAverage;
  };
  EXPECT_EQ(levelsAfter(10, 0), levelsAfter(15, 0));
  EXPECT_EQ(levelsAfter(240, 0), levelsAfter(144, 0));
  // 0.0 / 0.0 is NaN, which has to act like the lowest rate, 15.
  EXPECT_EQ(levelsAfter(0.0 / 0.0, 0), levelsAfter(15, 0));
  // Frame 49 still averages at the early rate; from 50 on the frame number no longer matters.
  EXPECT_NE(levelsAfter(30, 49), levelsAfter(30, 50));
  EXPECT_EQ(levelsAfter(30, 50), levelsAfter(30, 500));
}

}  // namespace
