/*
 * Checks the reduction of a stereo signal to one channel at half the rate: its length, its level
 * and its filtering. Sine tones at 44100 Hz go in as separate left and right planes, and the level
 * of the output's middle part is compared with a computed one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/stems/half_rate_mono.h"

namespace tessaro::audio_engine::stems {
namespace {

std::vector<float> tone(double hertz, std::size_t frames, double amplitude = 0.5) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hertz * i / 44100.0));
  return samples;
}

// The range is [from, to) and must not be empty, or the division is by zero. Callers take frames
// 2000 to 20000 of 22050, which keeps the signal's abrupt start and end out of the level.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from));
}

TEST(HalfRateMono, KeepsExactlyHalfTheFrames) {
  const std::vector<float> left(5, 0.25f), right(5, 0.75f);
  EXPECT_EQ(halfRateMono(left.data(), right.data(), 5).size(), 2u);
  EXPECT_TRUE(halfRateMono(left.data(), right.data(), 1).empty());
  EXPECT_TRUE(halfRateMono(left.data(), right.data(), 0).empty());
  const std::vector<float> long_(44101, 0.5f);
  EXPECT_EQ(halfRateMono(long_.data(), long_.data(), 44101).size(), 22050u);
}

TEST(HalfRateMono, AveragesTheChannelsAndPassesLowFrequencies) {
  const std::vector<float> left = tone(1000, 44100, 0.8), right = tone(1000, 44100, 0.2);
  const std::vector<float> half = halfRateMono(left.data(), right.data(), 44100);
  // The mean of the two is a 0.5 tone: RMS 0.5 / sqrt(2).
  EXPECT_NEAR(rms(half, 2000, 20000), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(HalfRateMono, RemovesWhatWouldAliasBelowTheNewNyquistFrequency) {
  // 15 kHz lies above 11025 Hz: dropping every second frame would turn it into a 7050 Hz tone of
  // full strength.
  const std::vector<float> high = tone(15000, 44100);
  const std::vector<float> half = halfRateMono(high.data(), high.data(), 44100);
  // The same tone at full strength would measure about 0.354, so the bound asks for roughly 37 dB
  // less.
  EXPECT_LT(rms(half, 2000, 20000), 0.005);
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
