/*
 * Checks the decoding of audio held in memory, and the cursor that reads and seeks in those bytes
 * by FFmpeg's conventions. Fixtures are encoded into a temporary folder, loaded as bytes and
 * decoded, and the samples are compared with a reference decoding of the same file. Failures are
 * compared by their full text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/ffmpeg/memory_cursor.h"
#include "engine/codec/decoding/memory_decoding.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// Only std::runtime_error and its subclasses become text; another exception escapes and fails the
// test. "decoded" stands for success, so an input that decodes against expectation shows in the
// comparison.
std::string failure(const std::vector<std::uint8_t>& bytes) {
  try {
    decodeMemory(bytes);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "decoded";
}

TEST(MemoryDecoding, DecodesAtTheStreamsOwnRateWithoutMixing) {
  TempFolder folder;
  const auto aac = testing::makeTone(folder.file("stereo.m4a"), 44100, 2, 0.5, {"-c:a", "aac"});
  const MemoryAudio stereo = decodeMemory(testing::readBytes(aac));
  EXPECT_EQ(stereo.rate, 44100);
  ASSERT_EQ(stereo.channels.size(), 2u);
  EXPECT_EQ(stereo.channels[0].size(), stereo.channels[1].size());
  const std::vector<float> reference = testing::ffmpegDecode(aac);
  // The reference is interleaved: frame i has its left sample at 2 * i and its right at 2 * i + 1.
  // Equality is exact, with no tolerance.
  ASSERT_EQ(stereo.channels[0].size() * 2, reference.size());
  for (std::size_t i = 0; i < stereo.channels[0].size(); ++i) {
    ASSERT_EQ(stereo.channels[0][i], reference[2 * i]);
    ASSERT_EQ(stereo.channels[1][i], reference[2 * i + 1]);
  }

  const auto wav = testing::makeTone(folder.file("mono.wav"), 22050, 1, 0.2, {"-c:a", "pcm_s16le"});
  const MemoryAudio mono = decodeMemory(testing::readBytes(wav));
  EXPECT_EQ(mono.rate, 22050);
  ASSERT_EQ(mono.channels.size(), 1u);
  EXPECT_EQ(mono.channels[0], testing::ffmpegDecode(wav));
}

TEST(MemoryDecoding, NamesWhatWentWrong) {
  TempFolder folder;
  EXPECT_EQ(failure({}), "no audio bytes");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(3000, 0x11)),
            "cannot open the audio: " + avErrorText(AVERROR_INVALIDDATA));
  const auto flac24 = testing::makeTone(folder.file("s24.flac"), 44100, 2, 0.2, {"-c:a", "flac", "-sample_fmt", "s32"});
  EXPECT_EQ(failure(testing::readBytes(flac24)), "unsupported sample format");
  const auto video = folder.file("video.mkv");
  testing::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.1", "-c:v", "ffv1", video.string()});
  EXPECT_EQ(failure(testing::readBytes(video)), "no audio stream: " + avErrorText(AVERROR_STREAM_NOT_FOUND));
}

TEST(MemoryDecoding, BytesThatEndEarlyGiveWhatWasDecoded) {
  TempFolder folder;
  const auto mp3 = testing::makeTone(folder.file("tone.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"});
  std::vector<std::uint8_t> bytes = testing::readBytes(mp3);
  const MemoryAudio whole = decodeMemory(bytes);
  bytes.resize(bytes.size() / 2);
  const MemoryAudio half = decodeMemory(bytes);
  // Half the bytes should give about half the samples; one third and two thirds leave room for
  // headers and the cut frame.
  EXPECT_GT(half.channels[0].size(), whole.channels[0].size() / 3);
  EXPECT_LT(half.channels[0].size(), whole.channels[0].size() * 2 / 3);
}

TEST(MemoryCursor, ReadsAndSeeksInsideTheBytes) {
  const std::vector<std::uint8_t> bytes(100, 5);
  MemoryCursor cursor(bytes.data(), 100);
  std::uint8_t buffer[64];
  EXPECT_EQ(cursor.read(buffer, 64), 64);
  // 100 - 64 leaves 36, a short read; only the read after it reports the end.
  EXPECT_EQ(cursor.read(buffer, 64), 36);
  EXPECT_EQ(cursor.read(buffer, 64), AVERROR_EOF);
  EXPECT_EQ(cursor.seek(0, AVSEEK_SIZE), 100);
  EXPECT_EQ(cursor.seek(100, SEEK_SET), 100);
  EXPECT_EQ(cursor.seek(101, SEEK_SET), -1);
  // 100 - 10 = 90, with the AVSEEK_FORCE bit not disturbing the origin. The next check starts from
  // here: 90 - 91 falls before the first byte.
  EXPECT_EQ(cursor.seek(-10, SEEK_END | AVSEEK_FORCE), 90);
  EXPECT_EQ(cursor.seek(-91, SEEK_CUR), -1);
  EXPECT_EQ(cursor.seek(0, 9), -1);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
