/*
 * Checks the audio view in its two stages: computeViewFrames turns each channel into frames of
 * four floats, and compressViewFrames folds groups of frames into 16-bit points behind a 0xFFFF
 * marker. Most tests run both through viewOf and computeAudioView; the last ones call a stage
 * directly to reach its limits. Expected values are worked out by hand from constant or
 * alternating signals, and conversion to 16 bits cuts the fraction off.
 */
#include "engine/core/signal/audio_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace core = tessaro::audio_engine::core;

namespace {

// The sample count comes from the left channel, so right must be at least as long.
core::AudioView viewOf(const std::vector<float>& left, const std::vector<float>& right, int frameLength = 256,
                       int framesPerPoint = 4) {
  return core::computeAudioView(left.data(), right.data(), static_cast<std::int32_t>(left.size()), frameLength,
                                framesPerPoint);
}

TEST(AudioView, EmptyTrack) {
  // Null channels are allowed with a count of zero; the result still carries the marker.
  const core::AudioView view = core::computeAudioView(nullptr, nullptr, 0, 256, 4);
  EXPECT_TRUE(view.audioView.empty());
  EXPECT_EQ(view.compressedAudioView, std::vector<std::uint16_t>{0xFFFF});
  EXPECT_EQ(view.autoGain, 1.0);
}

TEST(AudioView, AutoGainFollowsTheLoudestSample) {
  // The gain is the reciprocal of the loudest magnitude, capped at 16: -0.25 gives 4, while 0.01
  // would give 100 and is held at 16, as is silence.
  const std::pair<float, double> cases[] = {{0.0f, 16.0}, {1.0f, 1.00000001}, {0.5f, 2.0}, {0.01f, 16.0}, {-0.25f, 4.0}};
  for (const auto& [loudest, gain] : cases) {
    std::vector<float> left(1000, 0.0f);
    std::vector<float> right(1000, 0.0f);
    // The sample stands in the right channel alone, which proves that both channels are searched.
    right[500] = loudest;
    EXPECT_EQ(viewOf(left, right).autoGain, gain) << loudest;
  }
  const std::vector<float> silence(2048, 0.0f);
  const core::AudioView view = viewOf(silence, silence);
  for (float value : view.audioView) EXPECT_EQ(value, 0.0f);
  // Index 0 is the marker, so the zeros start at 1.
  for (std::size_t i = 1; i < view.compressedAudioView.size(); ++i) EXPECT_EQ(view.compressedAudioView[i], 0);
}

TEST(AudioView, FramesAreWrittenAtMultiplesOfTheHop) {
  std::vector<float> left(1024, 0.5f);
  std::vector<float> right(1024, -0.25f);
  const core::AudioView view = viewOf(left, right);
  // 1024 samples at a hop of 256 make 4 positions, each with 4 floats for each of 2 channels.
  ASSERT_EQ(view.audioView.size(), 4u * 8u);
  // Positions 0 to 2 hold the frames completed at 256, 512 and 768; position 3 stays zero.
  const float* leftFrames = view.audioView.data();
  // The channels lie one after the other, not interleaved: 4 positions of 4 floats put the right
  // one at 16.
  const float* rightFrames = leftFrames + 16;
  for (int k = 1; k < 3; ++k) {  // from the second frame on the window is full of the constant
    // The order within a frame is mean square, signed mean, RMS of the sample-to-sample
    // difference, and peak magnitude. For the constant 0.5 that is 0.25, 0.5, 0 and 0.5.
    EXPECT_NEAR(leftFrames[k * 4 + 0], 0.25f, 1e-6);
    EXPECT_NEAR(leftFrames[k * 4 + 1], 0.5f, 1e-6);
    EXPECT_NEAR(leftFrames[k * 4 + 2], 0.0f, 1e-6);
    EXPECT_EQ(leftFrames[k * 4 + 3], 0.5f);
    EXPECT_NEAR(rightFrames[k * 4 + 1], -0.25f, 1e-6);
    EXPECT_EQ(rightFrames[k * 4 + 3], 0.25f);
  }
  // The first frame holds samples 2 to 256: 255 of the 256 window slots.
  EXPECT_NEAR(leftFrames[1], 0.5f * 255 / 256, 1e-6);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(leftFrames[i], 0.0f);
  // Room for the marker and one point, made from frame 0 alone.
  ASSERT_EQ(view.compressedAudioView.size(), 5u);
  EXPECT_EQ(view.compressedAudioView[0], 0xFFFF);
  // The point's peak is the louder channel's, here the left: 0.5 * 65535 = 32767.5, cut to 32767.
  EXPECT_EQ(view.compressedAudioView[4], static_cast<std::uint16_t>(0.5 * 65535));
  // The sum is divided by the 4 frames of a full point although frame 0 alone contributes; the
  // factor 0.5 averages the channels.
  const double power = (leftFrames[0] / 4.0 + rightFrames[0] / 4.0) * 0.5 * 65535;
  EXPECT_EQ(view.compressedAudioView[3], static_cast<std::uint16_t>(power));
}

TEST(AudioView, LoudPassagesSaturateInsteadOfWrapping) {
  // Full-scale alternation: diffRms is 2, above the 16-bit scale.
  std::vector<float> loud(4096);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 == 0 ? 1.0f : -1.0f;
  const core::AudioView view = viewOf(loud, loud, 256, 1);
  ASSERT_GT(view.compressedAudioView.size(), 5u);
  // 16 frame positions, 15 completed (the last stays zero); the first window is not yet full.
  ASSERT_EQ(view.compressedAudioView.size(), 1u + 16 * 4);
  // Starts at 5 to pass the marker and the first point, and stops at 61, before the point of the
  // zero frame.
  for (std::size_t point = 5; point < 1 + 15 * 4; point += 4) {
    EXPECT_EQ(view.compressedAudioView[point], 65535) << point;      // leftDiffRms
    EXPECT_EQ(view.compressedAudioView[point + 1], 65535) << point;  // rightDiffRms
    EXPECT_EQ(view.compressedAudioView[point + 3], 65535) << point;  // peak
  }
  // Samples beyond full scale saturate too.
  std::vector<float> overloaded(2048, 3.0f);
  const core::AudioView hot = viewOf(overloaded, overloaded, 256, 1);
  EXPECT_EQ(hot.compressedAudioView[1 + 2 * 4 + 3], 65535);  // peak 3.0
  EXPECT_EQ(hot.compressedAudioView[1 + 2 * 4 + 2], 65535);  // power 9.0
}

TEST(AudioView, NonPositiveLengthsAreRefused) {
  const std::vector<float> samples(1000, 0.1f);
  float frames[4000];
  std::uint16_t points[8];
  EXPECT_THROW(viewOf(samples, samples, 0, 4), std::invalid_argument);
  EXPECT_THROW(viewOf(samples, samples, -256, 4), std::invalid_argument);
  EXPECT_THROW(viewOf(samples, samples, 256, 0), std::invalid_argument);
  EXPECT_THROW(core::computeViewFrames(samples.data(), 1000, 0, 256, frames), std::invalid_argument);
  EXPECT_THROW(core::computeViewFrames(samples.data(), 1000, 256, -1, frames), std::invalid_argument);
  EXPECT_THROW(core::compressViewFrames(frames, 16, 0, points, 8), std::invalid_argument);
  // The checks above already prove that this call throws; here only the text matters, which names
  // the offending argument.
  try {
    viewOf(samples, samples, 0, 4);
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "audio view: the frame length must be positive");
  }
}

TEST(AudioView, CompressionRespectsTheCapacity) {
  // Nine frames of eight floats, all 0.5, so both channels and all four values are alike.
  std::vector<float> frames(8 * 9, 0.5f);
  std::uint16_t points[32];
  EXPECT_EQ(core::compressViewFrames(frames.data(), 72, 4, points, 0), 0);
  // A point needs four values after the marker, so a capacity of 4 leaves room for the marker
  // alone.
  EXPECT_EQ(core::compressViewFrames(frames.data(), 72, 4, points, 4), 1);
  // Points at frames 0, 4 and 8: the first from frame 0 alone, later ones from the 4 frames after.
  EXPECT_EQ(core::compressViewFrames(frames.data(), 72, 4, points, 32), 13);
  EXPECT_EQ(points[1 + 2], 8191);        // power of frame 0: (0.5 / 4 + 0.5 / 4) * 0.5 * 65535
  EXPECT_EQ(points[5 + 2], 32767);       // power of frames 1 to 4: 4 * (0.5 / 4 + 0.5 / 4) * 0.5 * 65535
  EXPECT_EQ(points[5 + 1], 32767);       // rightDiffRms: sqrt(4 * 0.25 / 4) * 65535
  EXPECT_EQ(points[9 + 3], 32767);       // peak
}

TEST(AudioView, ShortChannelsGiveZeroFrames) {
  const float samples[2] = {0.9f, -0.9f};
  // Filled with ones so that the zeros below prove the function wrote them.
  float frames[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  core::computeViewFrames(samples, 2, 1, 1, frames);
  for (float value : frames) EXPECT_EQ(value, 0.0f);
}

}  // namespace
