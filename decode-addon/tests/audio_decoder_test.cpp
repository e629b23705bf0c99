#include "decode-addon/decoding/audio_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_context_exception.h"
#include "fixture_files.h"

namespace {

using fixtures::FixtureFolder;

std::vector<float> interleave(const AudioDecoder& decoder) {
  const auto& channels = decoder.channelData();
  std::vector<float> result;
  result.reserve(channels.size() * static_cast<std::size_t>(decoder.samplesPerChannel()));
  for (int i = 0; i < decoder.samplesPerChannel(); ++i) {
    for (const auto& channel : channels) result.push_back(channel[static_cast<std::size_t>(i)]);
  }
  return result;
}

class AudioDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new FixtureFolder("audio_decoder"); }
  static void TearDownTestSuite() { delete folder_; }
  static inline FixtureFolder* folder_ = nullptr;
};

struct FormatCase {
  const char* name;
  const char* arguments;
};

TEST_F(AudioDecoderTest, DecodesLikeTheFfmpegCommandLine) {
  const std::string stereo = "sine=frequency=440:duration=2,aformat=channel_layouts=stereo";
  const FormatCase cases[] = {
      {"s.mp3", "-ar 44100 -c:a libmp3lame -b:a 192k"},
      {"s.flac", "-ar 44100 -c:a flac"},
      {"s.m4a", "-ar 44100 -c:a aac"},
      {"s.ogg", "-ar 44100 -c:a libvorbis"},
      {"s16.wav", "-ar 44100 -c:a pcm_s16le"},
      {"s24.wav", "-ar 48000 -c:a pcm_s24le"},
      {"f32.wav", "-ar 22050 -c:a pcm_f32le"},
      {"u8.wav", "-ar 8000 -c:a pcm_u8"},
  };
  for (const FormatCase& format : cases) {
    const std::string path = folder_->generate(format.name, stereo, format.arguments);
    const int rate = std::stoi(fixtures::probeStream(path, "sample_rate"));
    const AudioDecoder decoder(path, rate);
    EXPECT_EQ(decoder.channelCount(), 2) << format.name;
    EXPECT_EQ(decoder.sourceSampleRate(), rate) << format.name;
    const std::vector<float> expected = fixtures::ffmpegSamples(path);
    const std::vector<float> actual = interleave(decoder);
    EXPECT_EQ(actual.size(), expected.size()) << format.name;
    EXPECT_LE(fixtures::maxDifference(actual, expected), 1e-6f) << format.name;
    // The same file from memory gives the same samples.
    const AudioDecoder fromBytes(fixtures::readBytes(path), rate);
    EXPECT_EQ(interleave(fromBytes), actual) << format.name;
  }
}

TEST_F(AudioDecoderTest, ResamplesAndKeepsTheChannelCount) {
  const std::string path = folder_->generate("48k.flac", "sine=frequency=1000:duration=1:sample_rate=48000,aformat=channel_layouts=stereo", "-c:a flac");
  const AudioDecoder decoder(path, 44100);
  ASSERT_EQ(decoder.channelCount(), 2);
  EXPECT_EQ(decoder.channelData()[0].size(), decoder.channelData()[1].size());
  const std::vector<float> expected = fixtures::ffmpegSamples(path, 44100);
  const std::vector<float> actual = interleave(decoder);
  EXPECT_NEAR(double(actual.size()), double(expected.size()), 4.0);
  EXPECT_LE(fixtures::maxDifference(actual, expected), 1e-4f);

  const std::string mono = folder_->generate("mono.mp3", "sine=duration=1", "-ac 1 -c:a libmp3lame");
  EXPECT_EQ(AudioDecoder(mono, 44100).channelCount(), 1);
  const std::string surround = folder_->generate("surround.flac", "sine=duration=0.5,aformat=channel_layouts=5.1", "-c:a flac");
  EXPECT_EQ(AudioDecoder(surround, 44100).channelCount(), 6);
}

// A Matroska FLAC track whose codec header claims six channels over mono frames: the converter is made
// for six, and converting a mono frame with it read five channels' worth past the frame's samples.
TEST_F(AudioDecoderTest, FramesOfAnotherChannelCountThanTheStreamAreSkipped) {
  std::vector<std::uint8_t> bytes = fixtures::readBytes(
      folder_->generate("claims6.mka", "sine=duration=0.5:sample_rate=22050", "-ac 1 -c:a flac"));
  // The STREAMINFO block behind "fLaC" in the codec header: the channel count less one sits in bits
  // 3-1 of its 13th byte.
  const std::string marker = "fLaC";
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  std::uint8_t& channelBits = *(at + 4 + 4 + 12);
  channelBits = static_cast<std::uint8_t>((channelBits & 0xF1) | (5 << 1));
  const AudioDecoder decoder(bytes, 22050);
  EXPECT_EQ(decoder.channelCount(), 6);
  EXPECT_EQ(decoder.samplesPerChannel(), 0);
}

TEST_F(AudioDecoderTest, RefusesAnOutputRateOfZero) {
  const std::string path = folder_->generate("zero.wav", "sine=duration=0.1", "-c:a pcm_s16le");
  try {
    AudioDecoder decoder(path, 0);
    FAIL();
  } catch (const AudioContextException& error) {
    EXPECT_STREQ(error.what(), "Could not initialize resampler");
  }
}

// The rates a resampler is built for are held to what audio is recorded at: a file that claims a
// rate of hundreds of megahertz is refused at once instead of costing gigabytes of filter tables.
TEST_F(AudioDecoderTest, RefusesRatesBeyondWhatAudioIsRecordedAt) {
  const std::vector<std::uint8_t> wav = fixtures::readBytes(
      folder_->generate("rate.wav", "sine=duration=0.01:sample_rate=44100", "-c:a pcm_s16le -ac 1 -fflags +bitexact"));
  // The fmt chunk of FFmpeg's canonical header: the rate at byte 24, the byte rate at byte 28.
  const auto claiming = [&](std::uint32_t rate) {
    std::vector<std::uint8_t> bytes = wav;
    for (int i = 0; i < 4; ++i) {
      bytes[24 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
      bytes[28 + i] = static_cast<std::uint8_t>((rate * 2) >> (8 * i));
    }
    return bytes;
  };
  struct RateCase {
    std::uint32_t fileRate;
    int outputRate;
    bool refused;
  };
  for (const RateCase& c : {RateCase{768000, 44100, false}, RateCase{1000003, 44100, true},
                            RateCase{538997873, 44100, true}, RateCase{44100, 1000003, true}}) {
    try {
      const AudioDecoder decoder(claiming(c.fileRate), c.outputRate);
      EXPECT_FALSE(c.refused) << c.fileRate << " to " << c.outputRate;
      EXPECT_EQ(decoder.sourceSampleRate(), static_cast<int>(c.fileRate));
    } catch (const AudioContextException& error) {
      EXPECT_TRUE(c.refused) << c.fileRate << " to " << c.outputRate << ": " << error.what();
      EXPECT_STREQ(error.what(), "Could not initialize resampler");
    }
  }
}

TEST_F(AudioDecoderTest, ReportsTheOutputPositionOfATarget) {
  const std::string path = folder_->generate("target.mp3", "sine=duration=2", "-ar 44100 -c:a libmp3lame");
  // Frame times from ffprobe: the target is the time stamp of the tenth frame.
  std::istringstream frames(fixtures::commandOutput(
      "ffprobe -v error -select_streams a:0 -show_entries frame=pts,nb_samples -of csv=p=0 '" + path + "'"));
  std::vector<std::pair<std::int64_t, std::int64_t>> table;
  for (std::string line; std::getline(frames, line);) {
    const auto comma = line.find(',');
    table.emplace_back(std::stoll(line.substr(0, comma)), std::stoll(line.substr(comma + 1)));
  }
  ASSERT_GT(table.size(), 20u);
  std::int64_t before = 0;
  for (std::size_t i = 0; i < 10; ++i) before += table[i].second;
  const AudioDecoder decoder(path, 44100, table[10].first);
  ASSERT_TRUE(decoder.sampleCountAtTarget().has_value());
  EXPECT_EQ(*decoder.sampleCountAtTarget(), before);
  EXPECT_FALSE(AudioDecoder(path, 44100, table.back().first + 1000000).sampleCountAtTarget().has_value());
}

TEST_F(AudioDecoderTest, CutsAtTwoHoursWhenTheHeaderSaysMore) {
  // 2.5 hours of silence at a low rate keeps the fixture small.
  const std::string path = folder_->generate("long.wav", "anullsrc=r=2000:cl=mono", "-t 9000 -c:a pcm_u8");
  testing::internal::CaptureStderr();
  const AudioDecoder decoder(path, 1000);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[AudioDecoder] File duration: 9000s exceeds limit of 7200s (120 minutes).\n");
  EXPECT_EQ(decoder.samplesPerChannel(), 1000 * 7200);
}

}  // namespace
