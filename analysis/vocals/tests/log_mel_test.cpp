/*
 * Checks the log-mel features from the filter weights up to the shared copy: the weights against a
 * numpy reference, then a 1 kHz tone through the whole computation, then the reuse of one result
 * for a buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/audio/audio_buffer.h"
#include "analysis/dsp/log_mel_data.h"
#include "analysis/dsp/tests/numpy_reference.h"

namespace tessaro::inference::beatgrid {
namespace {

TEST(LogMel, FilterbankIsTrianglesOfPeakOneOnTheHtkScale) {
  const std::vector<float> weights = melFilterbank(44100);
  ASSERT_EQ(weights.size(), 128u * 1025u);
  // 128 triangles need 130 edges, since filter m rises from edge m to m + 1 and falls to m + 2.
  const auto expected = dsp::testing::numpyReference(
      {}, "mel = lambda f: 2595 * np.log10(1 + f / 700.0)\nhz = lambda m: 700 * (10 ** (m / 2595.0) - 1)\n"
          "e = hz(np.linspace(mel(30.0), mel(11000.0), 130)); f = np.arange(1025) * 44100 / 2048.0\n"
          "y = np.stack([np.maximum(0, np.minimum((f - e[m]) / (e[m + 1] - e[m]), (e[m + 2] - f) / (e[m + 2] - e[m + 1])))"
          " for m in range(128)])");
  ASSERT_EQ(expected.size(), weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) ASSERT_NEAR(weights[i], expected[i], 1e-5) << i;
  for (int m = 0; m < 128; ++m) {
    const float peak = *std::max_element(weights.begin() + m * 1025, weights.begin() + (m + 1) * 1025);
    // Even the narrowest filter, about 30 to 62 Hz, is wider than the 21.5 Hz bin spacing, so none
    // may be empty.
    EXPECT_GT(peak, 0.0f) << m;
    EXPECT_LE(peak, 1.0f) << m;
  }
}

TEST(LogMel, FramesPaddingAndTheToneBand) {
  std::vector<float> samples(44100);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0));
  const LogMelData mel = computeLogMel(samples, 1);
  EXPECT_EQ(mel.frames, 201);  // padded to 88200 samples, centred frames every 441
  ASSERT_EQ(mel.values.size(), 201u * 128u);
  // Frame 50 lies at 0.5 s, inside the tone; frame 150 below lies at 1.5 s, in the padding.
  const float* frame = mel.frame(50);
  const int loudest = static_cast<int>(std::max_element(frame, frame + 128) - frame);
  const double m = 2595 * std::log10(1 + 1000.0 / 700), low = 2595 * std::log10(1 + 30.0 / 700),
               high = 2595 * std::log10(1 + 11000.0 / 700);
  // Filter m peaks at edge m + 1, hence the + 1; 1000 Hz falls near edge 39.3.
  EXPECT_NEAR(loudest + 1, (m - low) / (high - low) * 129, 1.0);
  EXPECT_NEAR(frame[loudest], std::log1p(1000.0 * 256.0 * 1.0), 1.5);
  EXPECT_EQ(mel.frame(150)[loudest], 0.0f);  // the padding is silence

  const audio::AudioBuffer buffer({samples, samples}, 44100);
  const auto [first, computed] = sharedLogMel(buffer);
  const auto [again, computedAgain] = sharedLogMel(buffer);
  EXPECT_TRUE(computed);
  EXPECT_FALSE(computedAgain);
  EXPECT_EQ(first, again);
  // Two identical channels have to give exactly the mono values.
  EXPECT_EQ(first->values, mel.values);
}

}  // namespace
}  // namespace tessaro::inference::beatgrid
