/*
 * Checks the bytes and the size limit of the WAV image builder, and the argument checks of the
 * resampler. Failures are told apart by exception type and, for the resampler, by the exact
 * message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "decode-addon/decoding/audio_resampler.h"
#include "decode-addon/encoding/wav_image.h"

namespace {

TEST(WavImage, RefusesSizesThatWouldWrapTheRiffHeader) {
  const std::vector<std::int16_t> none;
  // Checked before anything is allocated or read.
  EXPECT_THROW(WavImage::build(none, none, WavImage::kMaxFrames + 1, 44100), std::length_error);
  // At the limit the RIFF size is 0xFFFFFFFC, so one more frame of 4 bytes would reach 2^32 and
  // wrap to 0 in the 32-bit field.
  EXPECT_EQ(4 * WavImage::kMaxFrames + 36, 0xFFFFFFFFull - 3);

  const std::vector<std::int16_t> left = {1, -2};
  const std::vector<std::int16_t> right = {3, -4};
  const std::vector<std::uint8_t> image = WavImage::build(left, right, 2, 8000);
  ASSERT_EQ(image.size(), 52u);
  EXPECT_EQ(image[4], 44);  // RIFF size 4n + 36
  EXPECT_EQ(image[40], 8);  // data size 4n
  const std::vector<std::uint8_t> frames(image.begin() + 44, image.end());
  // Left and right alternate, each as a little-endian 16-bit value: 1 and 3, then -2 as FE FF and
  // -4 as FC FF.
  EXPECT_EQ(frames, (std::vector<std::uint8_t>{1, 0, 3, 0, 0xFE, 0xFF, 0xFC, 0xFF}));
  // Zero frames are valid and give the 44-byte header alone.
  EXPECT_EQ(WavImage::build(none, none, 0, 44100).size(), 44u);
}

TEST(AudioResampler, RefusesInvalidInput) {
  // Each row breaks a single rule and keeps the other arguments valid, so the message shows which
  // check refused it.
  struct Case {
    std::vector<std::vector<float>> channels;
    int from, to, outputChannels;
    const char* message;
  } cases[] = {
      {{}, 44100, 48000, 2, "Input channels cannot be empty"},
      {{{0.f}}, 0, 48000, 2, "Sample rates must be positive"},
      {{{0.f}}, 44100, -1, 2, "Sample rates must be positive"},
      {{{0.f}}, 44100, 48000, 3, "Output channels must be 1 or 2"},
      {{{0.f}, {0.f}, {0.f}}, 44100, 48000, 2, "Input channels must be 1 or 2"},
      {{{0.f, 0.f}, {0.f}}, 44100, 48000, 2, "Input channels must have the same length"},
  };
  for (const Case& test : cases) {
    try {
      AudioResampler resampler(test.channels, test.from, test.to, test.outputChannels);
      ADD_FAILURE() << test.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), test.message);
    }
  }
}

}  // namespace
