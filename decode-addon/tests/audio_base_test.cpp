#include "decode-addon/decoding/audio_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

#include "decode-addon/decoding/audio_context_exception.h"
#include "decode-addon/decoding/audio_decoder.h"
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

std::string openPathError(const std::string& path) {
  try {
    OpenedInput input(path, 1);
  } catch (const AudioContextException& error) {
    return error.what();
  }
  return "opened";
}

// The name of the format that FFmpeg's probe recognises in the bytes.
std::string probedFormat(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> buffer = bytes;
  buffer.resize(bytes.size() + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = buffer.data();
  probe.buf_size = static_cast<int>(bytes.size());
  const AVInputFormat* format = av_probe_input_format(&probe, 1);
  return format != nullptr ? format->name : "";
}

// Overwrites the first occurrence of `from` with `to` (of the same length).
void patch(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to) {
  const auto found = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(found, bytes.end()) << from;
  std::copy(to.begin(), to.end(), found);
}

std::vector<float> interleave(const AudioDecoder& decoder) {
  std::vector<float> result;
  for (int i = 0; i < decoder.samplesPerChannel(); ++i) {
    for (const auto& channel : decoder.channelData()) result.push_back(channel[static_cast<std::size_t>(i)]);
  }
  return result;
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

// Each container signature that the search knows, at the start of a file behind junk: the input
// starts at the file, which FFmpeg then opens and decodes as it does the file alone. Monkey's Audio
// and Musepack SV8 have no encoder at hand, so for them a header that FFmpeg recognises stands in.
TEST_F(AudioBaseTest, FindsEachKnownContainerBehindJunk) {
  const std::string tone = "sine=frequency=440:duration=0.5,aformat=channel_layouts=stereo";
  const struct {
    const char* name;
    const char* arguments;  // empty: `header` is the file
    std::vector<std::uint8_t> signature;
    std::size_t junk;
    const char* format;
    std::vector<std::uint8_t> header;
  } cases[] = {
      {"s.ogg", "-c:a libvorbis", {'O', 'g', 'g', 'S'}, 3, "ogg", {}},
      {"s.flac", "-c:a flac", {'f', 'L', 'a', 'C'}, 1000, "flac", {}},
      {"s.wav", "-c:a pcm_s16le", {'R', 'I', 'F', 'F'}, 17, "wav", {}},
      {"s.aiff", "-c:a pcm_s16be", {'F', 'O', 'R', 'M'}, 4096, "aiff", {}},
      {"s.mka", "-c:a flac", {0x1A, 0x45, 0xDF, 0xA3}, 250, "matroska,webm", {}},
      {"s.wma", "-c:a wmav2", {0x30, 0x26, 0xB2, 0x75}, 9, "asf", {}},
      {"s.wv", "-c:a wavpack", {'w', 'v', 'p', 'k'}, 70000, "wv", {}},
      {"s.ape", "", {'M', 'A', 'C', ' '}, 5, "ape", {'M', 'A', 'C', ' ', 0x96, 0x0F}},  // version 3990
      // A stream header packet "SH" of 16 bytes with a CRC that is not 0.
      {"s.mpc", "", {'M', 'P', 'C', 'K'}, 333, "mpc8",
       {'M', 'P', 'C', 'K', 'S', 'H', 0x10, 0x12, 0x34, 0x56, 0x78, 8, 0x81, 0, 0x10}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> file = c.header;
    if (*c.arguments != 0) {
      file = fixtures::readBytes(folder_->generate(c.name, tone, c.arguments));
    } else {
      file.resize(256, 0);
    }
    ASSERT_GE(file.size(), c.signature.size()) << c.name;
    // The row really exercises this signature.
    ASSERT_TRUE(std::equal(c.signature.begin(), c.signature.end(), file.begin())) << c.name;
    const std::vector<std::uint8_t> padded = prefixed(c.junk, file);
    const std::size_t start = AudioBase::findStartOffset(padded.data(), padded.size());
    EXPECT_EQ(start, c.junk) << c.name;
    if (start != c.junk) continue;
    if (*c.arguments == 0) {
      EXPECT_EQ(probedFormat(file), c.format) << c.name;
      continue;
    }
    EXPECT_STREQ(OpenedInput(padded, 1).formatName(), c.format) << c.name;
    const AudioDecoder alone(file, 44100);
    const AudioDecoder behindJunk(padded, 44100);
    EXPECT_EQ(behindJunk.channelCount(), 2) << c.name;
    EXPECT_GT(behindJunk.samplesPerChannel(), 20000) << c.name;
    EXPECT_EQ(interleave(behindJunk), interleave(alone)) << c.name;
  }
}

TEST_F(AudioBaseTest, EveryOpeningSetsFfmpegsLogToQuiet) {
  const std::vector<std::uint8_t> mp3 = fixtures::readBytes(mp3_);
  const std::string missing = folder_->path("missing.mp3");
  const std::function<void()> opens[] = {
      [&] { OpenedInput input(mp3_, 1); },
      [&] { OpenedInput input(mp3, 1); },
      [&] { EXPECT_NE(openPathError(missing), "opened"); },
      [&] { EXPECT_NE(openError(std::vector<std::uint8_t>{}), "opened"); },
  };
  for (std::size_t i = 0; i < std::size(opens); ++i) {
    av_log_set_level(AV_LOG_INFO);
    opens[i]();
    EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET) << i;
  }
}

// Files that FFmpeg opens but whose streams cannot be read or whose decoder is missing or fails to
// open, by path and from bytes.
TEST_F(AudioBaseTest, ReportsStreamInformationAndDecoderFailures) {
  const std::vector<std::uint8_t> wav =
      fixtures::readBytes(folder_->generate("plain.wav", "sine=duration=0.3", "-c:a pcm_s16le"));
  // The WAV with 16-bit fields of its "fmt " chunk changed (offsets from the chunk's body).
  const auto withFormatFields = [&](std::initializer_list<std::pair<std::size_t, std::uint16_t>> fields) {
    std::vector<std::uint8_t> bytes = wav;
    const std::string id = "fmt ";
    const auto chunk = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    EXPECT_NE(chunk, bytes.end());
    for (const auto& [offset, value] : fields) {
      chunk[std::ptrdiff_t(8 + offset)] = std::uint8_t(value & 0xFF);
      chunk[std::ptrdiff_t(8 + offset + 1)] = std::uint8_t(value >> 8);
    }
    return bytes;
  };
  // An AAC track relabelled as MPEG-H 3D Audio (its decoder configuration hidden), which this FFmpeg
  // reads but cannot decode.
  std::vector<std::uint8_t> mpegh = fixtures::readBytes(folder_->generate("aac.m4a", "sine=duration=0.3", "-c:a aac"));
  patch(mpegh, "mp4a", "mhm1");
  patch(mpegh, "esds", "xsds");
  // An H.264 track (its SEI removed, so that no NAL length reads as a start code) whose decoder
  // configuration is hidden: FFmpeg looks for one in the packets, finds no start code and fails.
  std::vector<std::uint8_t> hiddenConfiguration = fixtures::readBytes(folder_->generate(
      "h264.mp4", "color=gray:size=16x16:rate=10:duration=0.3",
      "-f lavfi -i sine=duration=0.3 -c:v libx264 -bsf:v filter_units=remove_types=6 -c:a aac"));
  patch(hiddenConfiguration, "avcC", "xvcC");
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"hidden.mp4", hiddenConfiguration, "Could not find stream information"},
      // A format tag that FFmpeg does not know, and a codec without a decoder.
      {"unknown.wav", withFormatFields({{0, 0x1234}}), "Could not find codec"},
      {"mpegh.m4a", mpegh, "Could not find codec"},
      // Voxware MetaSound, whose decoder needs extradata that a plain WAV header lacks.
      {"metasound.wav", withFormatFields({{0, 0x0075}}), "Could not open codec"},
      // 1000 channels (block align 2000), more than a decoder opens with.
      {"channels.wav", withFormatFields({{2, 1000}, {12, 2000}}), "Could not open codec"},
  };
  for (const auto& c : cases) {
    const std::string path = folder_->path(c.name);
    fixtures::writeBytes(path, c.bytes);
    EXPECT_EQ(openPathError(path), c.error) << c.name;
    EXPECT_EQ(openError(c.bytes), c.error) << c.name;
  }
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
