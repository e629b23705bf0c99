#include "decode-addon/decoding/audio_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <system_error>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "decode-addon/decoding/audio_context_exception.h"
#include "decode-addon/decoding/memory_reader.h"
#include "decode-addon/probing/audio_duration.h"
#include "fixture_files.h"
#include "platform/os/threads/processor_affinity.h"

namespace {

using fixtures::FixtureFolder;

class OpenedInput : public AudioBase {
 public:
  using AudioBase::AudioBase;
  const char* formatName() const { return formatContext()->iformat->name; }
  int threads() const { return codecContext()->thread_count; }
};

std::vector<std::uint8_t> prefixed(std::size_t zeros, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> result(zeros, 0);
  result.insert(result.end(), bytes.begin(), bytes.end());
  return result;
}

// An ID3v2.3 tag of `total` bytes (header included) holding only padding.
std::vector<std::uint8_t> paddingTag(std::uint32_t total) {
  const std::uint32_t body = total - 10;
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0,
                                   std::uint8_t((body >> 21) & 0x7F), std::uint8_t((body >> 14) & 0x7F),
                                   std::uint8_t((body >> 7) & 0x7F), std::uint8_t(body & 0x7F)};
  tag.resize(total, 0);
  return tag;
}

std::string openError(const std::vector<std::uint8_t>& bytes) {
  try {
    OpenedInput input(bytes, 1);
  } catch (const AudioContextException& error) {
    return error.what();
  }
  return "opened";
}

class AudioBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new FixtureFolder("audio_base");
    mp3_ = folder_->generate("tagged.mp3", "sine=frequency=440:duration=1",
                             "-c:a libmp3lame -metadata title=Tone -id3v2_version 3");
    m4a_ = folder_->generate("tone.m4a", "sine=frequency=440:duration=1", "-c:a aac");
    video_ = folder_->generate("video.mkv", "testsrc=duration=0.2:size=32x32:rate=10", "-c:v mpeg4");
  }
  static void TearDownTestSuite() { delete folder_; }

  static inline FixtureFolder* folder_ = nullptr;
  static inline std::string mp3_, m4a_, video_;
};

TEST(MemoryReader, SeeksWithinItsOwnRange) {
  const std::uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemoryReader reader(bytes + 2, 8);  // the input starts at the third byte
  struct Case {
    std::int64_t offset;
    int whence;
    std::int64_t result;
  } cases[] = {
      {AVSEEK_SIZE, AVSEEK_SIZE, 8}, {3, SEEK_SET, 3}, {2, SEEK_CUR, 5}, {-1, SEEK_END, 7},
      {-9, SEEK_END, -1},           {9, SEEK_SET, -1}, {0, 7, -1},      {8, SEEK_SET, 8},
  };
  for (const Case& test : cases) EXPECT_EQ(reader.seek(test.offset, test.whence), test.result) << test.whence;
  std::uint8_t buffer[4];
  EXPECT_EQ(reader.read(buffer, 4), AVERROR_EOF);  // positioned at exactly the size
  ASSERT_EQ(reader.seek(6, SEEK_SET), 6);
  EXPECT_EQ(reader.read(buffer, 4), 2);
  EXPECT_EQ(buffer[0], 8);
}

TEST(Id3v2TagSize, ReadsTheSynchsafeSize) {
  std::vector<std::uint8_t> header = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x02, 0x01};
  EXPECT_EQ(AudioBase::id3v2TagSize(header.data(), header.size()), 257u + 10u);
  header[5] = 0x10;  // footer present
  EXPECT_EQ(AudioBase::id3v2TagSize(header.data(), header.size()), 257u + 20u);
  header[8] = 0x82;  // a size byte with its top bit set is no tag
  EXPECT_EQ(AudioBase::id3v2TagSize(header.data(), header.size()), 0u);
  EXPECT_EQ(AudioBase::id3v2TagSize(header.data(), 9), 0u);
}

TEST_F(AudioBaseTest, SkipsJunkInFrontOfKnownContainers) {
  const auto mp3 = prefixed(5000, fixtures::readBytes(mp3_));
  EXPECT_EQ(AudioBase::findStartOffset(mp3.data(), mp3.size()), 5000u);
  EXPECT_STREQ(OpenedInput(mp3, 1).formatName(), "mp3");

  const auto m4a = prefixed(37, fixtures::readBytes(m4a_));
  EXPECT_EQ(AudioBase::findStartOffset(m4a.data(), m4a.size()), 37u);
  EXPECT_STREQ(OpenedInput(m4a, 1).formatName(), "mov,mp4,m4a,3gp,3g2,mj2");

  const auto unprefixed = fixtures::readBytes(mp3_);
  EXPECT_EQ(AudioBase::findStartOffset(unprefixed.data(), unprefixed.size()), 0u);
  const std::vector<std::uint8_t> shortBuffer = {0, 0, 0, 0, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(AudioBase::findStartOffset(shortBuffer.data(), shortBuffer.size()), 0u);
}

TEST_F(AudioBaseTest, GivesUpOnBuffersFullOfFalseSignatures) {
  // Thousands of "ID3" signatures that FFmpeg recognises as nothing: the search stops early instead
  // of probing a mebibyte at each of them.
  std::vector<std::uint8_t> hostile(900000, 0xFF);
  for (std::size_t i = 1; i + 3 < hostile.size(); i += 7) hostile[i] = 'I', hostile[i + 1] = 'D', hostile[i + 2] = '3';
  EXPECT_EQ(AudioBase::findStartOffset(hostile.data(), hostile.size()), 0u);
}

TEST_F(AudioBaseTest, ProbesBehindVeryLargeTags) {
  std::vector<std::uint8_t> bytes = paddingTag(2000000);
  const std::vector<std::uint8_t> mp3 = fixtures::readBytes(mp3_);
  bytes.insert(bytes.end(), mp3.begin(), mp3.end());
  const std::string path = folder_->path("large_tag.mp3");
  fixtures::writeBytes(path, bytes);
  const AudioDuration fromPath(path);
  const AudioDuration fromBytes(bytes);
  EXPECT_NEAR(fromPath.duration(), 1.0, 0.1);
  EXPECT_EQ(fromBytes.codecInfo().codecName, "mp3");
  EXPECT_NEAR(fromBytes.duration(), fromPath.duration(), 0.1);
}

TEST_F(AudioBaseTest, ReportsEachOpeningFailure) {
  const std::string missing = folder_->path("missing.mp3");
  try {
    OpenedInput input(missing, 1);
    FAIL();
  } catch (const AudioContextException& error) {
    EXPECT_EQ(error.what(), "Could not open input file: " + missing);
  }
  EXPECT_EQ(openError({}), "Could not open input");
  EXPECT_EQ(openError(fixtures::readBytes(video_)), "Could not find audio stream");
  EXPECT_THROW(OpenedInput(mp3_ + "\xC3", 1), std::system_error);
}

TEST_F(AudioBaseTest, ZeroOrNegativeThreadsUseEveryProcessorOfTheAffinityMask) {
  // FLAC decodes with frame threads, so the decoder keeps the count it was given.
  const std::string flac = folder_->generate("threads.flac", "sine=duration=0.2", "-c:a flac");
  const int hardware = tessaro::platform::os::allowedProcessorCount();
  EXPECT_EQ(OpenedInput(flac, 0).threads(), hardware);
  EXPECT_EQ(OpenedInput(flac, -1).threads(), hardware);
  EXPECT_EQ(OpenedInput(flac, 1).threads(), 1);
}

}  // namespace
