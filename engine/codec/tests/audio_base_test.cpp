/*
 * Checks how a path or a stream URL becomes an open decoder or an error text, together with the
 * text helpers behind those errors and the cursor that reads a byte source for FFmpeg. Tests that
 * need files make them in a temporary folder of their own, and openError() turns a failed open
 * into a string to compare. Tests that install a stream provider set it back to null at the end,
 * so that it does not reach the next test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/ffmpeg/source_cursor.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/codec/tests/file_byte_source.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// Gives "opened" on success, so a comparison with an expected error fails with readable text; an
// exception of another type passes through.
std::string openError(const std::string& path) {
  try {
    AudioBase input(path, 1);
  } catch (const AudioContextException& error) {
    return error.what();
  }
  return "opened";
}

// The unit follows the byte count, not the rounded figure: 1048575 is one byte short of a
// megabyte, so it stays in kilobytes and rounds to 1024. 3355443 bytes are just under 3.2 MB and
// round up to it.
TEST(SizeText, UsesBytesKilobytesAndMegabytes) {
  EXPECT_EQ(sizeText(900), "900 bytes");
  EXPECT_EQ(sizeText(1023), "1023 bytes");
  EXPECT_EQ(sizeText(12288), "12 kB");
  EXPECT_EQ(sizeText(1048575), "1024 kB");
  EXPECT_EQ(sizeText(3355443), "3.2 MB");
}

TEST(DescribeFormat, NamesChannelsLayoutFormatAndRate) {
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  EXPECT_EQ(describeFormat(stereo, AV_SAMPLE_FMT_FLTP, 44100), "2 channels (stereo), fltp, 44100 Hz");
  // An unspecified layout has a count but no name, so the parentheses are left out.
  AVChannelLayout unspecified{};
  unspecified.order = AV_CHANNEL_ORDER_UNSPEC;
  unspecified.nb_channels = 3;
  EXPECT_EQ(describeFormat(unspecified, AV_SAMPLE_FMT_NONE, 8000), "3 channels, no sample format, 8000 Hz");
}

TEST(AudioBaseOpen, AMissingFileNamesFfmpegsTextAndCodeButNoSize) {
  TempFolder folder;
  const std::string path = folder.file("absent.mp3").string();
  // Taken from the platform's ENOENT, so the expected number is not tied to one system.
  const int code = AVERROR(ENOENT);
  EXPECT_EQ(openError(path),
            "Could not open input file (" + avErrorText(code) + ", code: " + std::to_string(code) + "): " + path);
}

TEST(AudioBaseOpen, AFileThatIsNoAudioNamesItsSize) {
  TempFolder folder;
  for (const auto& [bytes, sizePart] :
       std::vector<std::pair<std::size_t, std::string>>{{900, "900 bytes"}, {12288, "12 kB"}, {3355443, "3.2 MB"}}) {
    const auto path = folder.file("noise-" + std::to_string(bytes) + ".bin");
    std::vector<std::uint8_t> content(bytes);
    // A fixed formula, so that each run probes the same bytes.
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
    testing::writeBytes(path, content);
    const std::string message = openError(path.string());
    // Beginning, size and path are compared, not FFmpeg's own words and code in between.
    EXPECT_EQ(message.rfind("Could not open input file (", 0), 0u) << message;
    EXPECT_NE(message.find(", " + sizePart + ", code: "), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - path.string().size()), path.string());
  }
}

TEST(AudioBaseOpen, ProtocolNamesInAPathNameNoFile) {
  TempFolder folder;
  const auto tone = testing::makeTone(folder.file("tone.wav"), 44100, 2, 0.2, {"-c:a", "pcm_s16le"});
  // A concat list would otherwise make FFmpeg read the named file.
  const std::string message = openError("concat:" + tone.string() + "|" + tone.string());
  // The tone exists, so ENOENT shows that the whole string was looked up as one file name.
  EXPECT_EQ(message.rfind("Could not open input file (" + avErrorText(AVERROR(ENOENT)), 0), 0u) << message;
}

TEST(AudioBaseOpen, StreamUrlsNeverOpenAsFiles) {
  streaming::installProviders(nullptr);
  TempFolder folder;
  std::filesystem::create_directories(folder.file("tso-stream:"));
  testing::makeTone(folder.file("tso-stream:/x.wav"), 44100, 1, 0.1, {"-c:a", "pcm_s16le"});
  // The text names the missing providers, not a file FFmpeg could not open.
  EXPECT_EQ(openError("tso-stream://x.wav"), "Could not open tso-stream://x.wav: no streaming sources");
}

TEST(AudioBaseOpen, AStreamUrlOpensThroughTheRegistry) {
  TempFolder folder;
  testing::makeTone(folder.file("tone.flac"), 44100, 2, 0.5, {"-c:a", "flac"});
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  {
    // The block closes the input before the provider is taken away.
    AudioBase input("tso-stream://test/tone.flac", 1);
    ASSERT_NE(input.codecContext(), nullptr);
    EXPECT_EQ(input.codecContext()->codec_id, AV_CODEC_ID_FLAC);
    EXPECT_EQ(input.codecContext()->sample_rate, 44100);
  }
  EXPECT_EQ(openError("tso-stream://test/missing.flac"), "Could not open tso-stream://test/missing.flac: no such test stream");
  streaming::installProviders(nullptr);
}

TEST(AudioBaseOpen, ThreadCountZeroTakesEveryHardwareThread) {
  TempFolder folder;
  const auto tone = testing::makeTone(folder.file("tone.flac"), 44100, 2, 0.2, {"-c:a", "flac"});
  AudioBase input(tone.string(), 0);
  // The count depends on the machine; what must hold is that 0 has been replaced by a real number.
  EXPECT_GE(input.codecContext()->thread_count, 1);
  EXPECT_FALSE(input.isPcm());
}

TEST(AudioBaseOpen, AnUnchangedPcmWavSkipsTheProbeUntilItChanges) {
  TempFolder folder;
  const auto wav = testing::makeTone(folder.file("tone.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  {
    AudioBase first(wav.string(), 1);
    EXPECT_TRUE(first.isPcm());
  }
  // Same size and time, other bytes: the stored stamp forces the wav demuxer, which refuses them.
  const auto time = std::filesystem::last_write_time(wav);
  std::vector<std::uint8_t> other = testing::readBytes(testing::makeTone(folder.file("tone.mp3"), 44100, 2, 0.5, {}));
  // Size and time must both equal the WAV's for the stamp to match. The MP3 is shorter, so zeros
  // fill the rest, and the time is put back after the write.
  other.resize(std::filesystem::file_size(wav), 0);
  testing::writeBytes(wav, other);
  std::filesystem::last_write_time(wav, time);
  // The failure proves the shortcut: a probe would have found the MP3, as it does below.
  EXPECT_EQ(openError(wav.string()).rfind("Could not open input file (", 0), 0u);

  // A new time makes the open probe again: the bytes are found to be MP3.
  std::filesystem::last_write_time(wav, time + std::chrono::seconds(5));
  AudioBase reprobed(wav.string(), 1);
  EXPECT_EQ(reprobed.codecContext()->codec_id, AV_CODEC_ID_MP3);
}

// One case has the container without the codec, ADPCM in WAV; the other has the codec without the
// container, PCM in W64.
TEST(AudioBaseOpen, OnlyPcmInWavSkipsTheProbe) {
  TempFolder folder;
  for (const auto& [name, encode] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"adpcm.wav", {"-c:a", "adpcm_ms"}}, {"pcm.w64", {"-c:a", "pcm_s16le"}}}) {
    const auto file = testing::makeTone(folder.file(name), 44100, 2, 0.5, encode);
    { AudioBase first(file.string(), 1); }
    const auto time = std::filesystem::last_write_time(file);
    std::vector<std::uint8_t> other = testing::readBytes(testing::makeTone(folder.file("other.mp3"), 44100, 2, 0.5, {}));
    other.resize(std::filesystem::file_size(file), 0);
    testing::writeBytes(file, other);
    std::filesystem::last_write_time(file, time);
    // Never remembered, so the changed bytes are probed and found to be MP3.
    AudioBase again(file.string(), 1);
    EXPECT_EQ(again.codecContext()->codec_id, AV_CODEC_ID_MP3) << name;
  }
}

TEST(AudioBaseOpen, AnMp3BehindAHugeId3TagOpensAsMp3) {
  TempFolder folder;
  const auto plain = testing::makeTone(folder.file("plain.mp3"), 44100, 2, 0.5, {"-c:a", "libmp3lame", "-id3v2_version", "0"});
  for (const std::uint32_t tagBytes : {2u * 1024 * 1024, 100u * 1024}) {
    // An ID3v2 size holds 7 bits per byte: 2 MiB is written 1, 0, 0, 0 and 100 KiB 0, 6, 32, 0. It
    // leaves out the 10 header bytes, which the resize adds.
    std::vector<std::uint8_t> bytes = {'I', 'D', '3', 3, 0, 0,
                                       static_cast<std::uint8_t>((tagBytes >> 21) & 0x7F),
                                       static_cast<std::uint8_t>((tagBytes >> 14) & 0x7F),
                                       static_cast<std::uint8_t>((tagBytes >> 7) & 0x7F),
                                       static_cast<std::uint8_t>(tagBytes & 0x7F)};
    bytes.resize(10 + tagBytes, 0);
    const std::vector<std::uint8_t> audio = testing::readBytes(plain);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    const auto tagged = folder.file("tagged-" + std::to_string(tagBytes) + ".mp3");
    testing::writeBytes(tagged, bytes);
    // The smaller tag gives a probe result and the larger one null, yet both must open as MP3.
    EXPECT_NE(probeBehindId3(tagged.string()) != nullptr, tagBytes < 1048560) << tagBytes;
    AudioBase input(tagged.string(), 1);
    EXPECT_EQ(input.codecContext()->codec_id, AV_CODEC_ID_MP3);
  }
  EXPECT_EQ(probeBehindId3(plain.string()), nullptr);
}

TEST(SourceCursor, SeeksInsideTheSizeAndReportsEndAndFailure) {
  TempFolder folder;
  const auto file = folder.file("bytes.bin");
  testing::writeBytes(file, std::vector<std::uint8_t>(1000, 7));
  auto failing = std::make_shared<testing::FileByteSource>(file, 600, 100);
  SourceCursor cursor(failing);
  EXPECT_EQ(cursor.seek(0, AVSEEK_SIZE), 1000);
  // The size itself is a valid position and one past it is not.
  EXPECT_EQ(cursor.seek(1000, SEEK_SET), 1000);
  EXPECT_EQ(cursor.seek(1, SEEK_CUR), -1);
  EXPECT_EQ(cursor.seek(-1, SEEK_END | AVSEEK_FORCE), 999);
  // From 999 this lands at -1, before the start.
  EXPECT_EQ(cursor.seek(-1000, SEEK_CUR), -1);
  EXPECT_EQ(cursor.seek(0, 7), -1);
  // Seeking alone must not read from the source.
  EXPECT_EQ(failing->reads.load(), 0);

  std::uint8_t buffer[100];
  EXPECT_EQ(cursor.seek(0, SEEK_SET), 0);
  EXPECT_EQ(cursor.read(buffer, 100), 100);
  EXPECT_EQ(cursor.seek(590, SEEK_SET), 590);
  // The source fails from byte 600: the 10 bytes before it are delivered, and the error comes with
  // the next call.
  EXPECT_EQ(cursor.read(buffer, 100), 10);
  EXPECT_EQ(cursor.read(buffer, 100), AVERROR(EIO));

  SourceCursor whole(std::make_shared<testing::FileByteSource>(file));
  // A read at the end gives FFmpeg's end code, not 0 or an error such as EIO.
  EXPECT_EQ(whole.seek(1000, SEEK_SET), 1000);
  EXPECT_EQ(whole.read(buffer, 100), AVERROR_EOF);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
