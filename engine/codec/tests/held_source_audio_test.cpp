// The audio that a held source fingerprints as it is read: from its first audio packet to the end
// of its last, found from the file's own structure (behind an MP3's ID3v2 tag and its Info frame,
// before its ID3v1 tag; behind a FLAC's metadata with a picture block; a M4A's mdat before its moov;
// a WAV's data chunk as the PCM reader scans it). Bytes outside it may be overwritten after every
// byte was read, as a tag editor does, and reading goes on; an overwrite within it, away from the
// sampled packets, of audio already read fails the reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/source_file.h"
#include "engine/codec/pcm/pcm_file.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

namespace fs = std::filesystem;
using Range = media::HeldFile::Range;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

std::uint32_t bigEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Behind the ID3v2 tag and the LAME Info frame that opens the stream; before the ID3v1 tag.
Range mp3Audio(const Bytes& bytes) {
  EXPECT_EQ(std::memcmp(bytes.data(), "ID3", 3), 0);
  std::int64_t at = 10 + (bytes[6] << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]);
  if ((bytes[5] & 0x10) != 0) at += 10;
  // MPEG-1 Layer III: a frame of 144 * bit rate / sample rate bytes, one more when padded.
  const std::uint8_t* header = bytes.data() + at;
  EXPECT_EQ(header[0], 0xFF);
  EXPECT_EQ(header[1] & 0xFE, 0xFA);
  static constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr int kRates[] = {44100, 48000, 32000};
  const int frameBytes = 144000 * kKbps[header[2] >> 4] / kRates[(header[2] >> 2) & 3] + ((header[2] >> 1) & 1);
  const std::string opening(header, header + 64);
  EXPECT_TRUE(opening.find("Info") != std::string::npos || opening.find("Xing") != std::string::npos);
  at += frameBytes;
  const auto end = static_cast<std::int64_t>(bytes.size()) - 128;
  EXPECT_EQ(std::memcmp(bytes.data() + end, "TAG", 3), 0);
  return {at, end - at};
}

// Behind the metadata blocks (the last one flagged), to the end of the file.
Range flacAudio(const Bytes& bytes, bool& sawPicture) {
  EXPECT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
  std::size_t at = 4;
  for (bool last = false; !last;) {
    last = (bytes[at] & 0x80) != 0;
    sawPicture = sawPicture || (bytes[at] & 0x7F) == 6;
    at += 4 + (bigEndian32(bytes, at) & 0xFFFFFF);
  }
  return {static_cast<std::int64_t>(at), static_cast<std::int64_t>(bytes.size() - at)};
}

// The mdat box's payload, the top-level boxes walked in turn.
Range m4aAudio(const Bytes& bytes, bool& moovAfter) {
  Range audio{-1, 0};
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = bigEndian32(bytes, at);
    std::size_t header = 8;
    if (size == 1) {
      size = static_cast<std::uint64_t>(bigEndian32(bytes, at + 8)) << 32 | bigEndian32(bytes, at + 12);
      header = 16;
    }
    if (size == 0) size = bytes.size() - at;
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "mdat") audio = {static_cast<std::int64_t>(at + header), static_cast<std::int64_t>(size - header)};
    if (type == "moov") moovAfter = audio.offset >= 0;
    at += size;
  }
  return audio;
}

void overwrite(const fs::path& file, std::int64_t offset, std::int64_t length) {
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  stream.seekg(offset);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  stream.read(bytes.data(), length);
  for (char& byte : bytes) byte = static_cast<char>(~byte);
  stream.seekp(offset);
  stream.write(bytes.data(), length);
  stream.close();
  // A stamp of its own, whatever the file system's clock granularity: the change shows.
  static int changes = 0;
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(++changes));
}

// 16 bytes of the audio that no sampled packet touches, a good way into it.
std::int64_t unsampledPoint(const SourceFile& source) {
  const Range audio = *source.audio;
  for (std::int64_t at = audio.offset + audio.length * 3 / 8; at + 16 < audio.offset + audio.length; at += 4096) {
    const bool touched = std::any_of(source.audioPackets.begin(), source.audioPackets.end(), [at](const Range& packet) {
      return packet.offset < at + 16 && at < packet.offset + packet.length;
    });
    if (!touched) return at;
  }
  ADD_FAILURE() << "every point of the audio is sampled";
  return audio.offset;
}

void readWhole(const media::HeldFile& file) {
  std::vector<std::uint8_t> buffer(65536);
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(file.size()); at += 65536) {
    ASSERT_GT(file.readAt(at, buffer.data(), static_cast<int>(buffer.size())), 0) << at;
  }
}

struct Case {
  const char* name;
  const char* extension;
  std::vector<std::string> encoding;
};

void PrintTo(const Case& format, std::ostream* out) { *out << format.name; }

class HeldSourceAudio : public ::testing::TestWithParam<Case> {
 protected:
  // 20 s of tones encoded as the case says, given what a tagger gives it.
  fs::path track() {
    const Case& format = GetParam();
    const fs::path file = testing::makeTone(folder.file(std::string("track.") + format.extension), 44100, 2, 20.0,
                                            format.encoding);
    if (std::string(format.extension) == "flac") {
      const char* addPicture = R"(
import sys
from mutagen.flac import FLAC, Picture
tags = FLAC(sys.argv[1])
picture = Picture()
picture.data, picture.mime, picture.type = bytes(100000), 'image/jpeg', 3
tags.add_picture(picture)
tags.save()
)";
      EXPECT_EQ(testing::runProgram("/usr/bin/python3", {"-c", addPicture, file.string()}), 0);
    }
    return file;
  }

  // The audio as the file's own structure says where it lies.
  Range audioOf(const fs::path& file, const SourceFile& held) {
    const Bytes bytes = bytesOf(file);
    const std::string extension = GetParam().extension;
    if (extension == "mp3") return mp3Audio(bytes);
    if (extension == "flac") {
      bool sawPicture = false;
      const Range audio = flacAudio(bytes, sawPicture);
      EXPECT_TRUE(sawPicture);
      return audio;
    }
    if (extension == "m4a") {
      bool moovAfter = false;
      const Range audio = m4aAudio(bytes, moovAfter);
      EXPECT_TRUE(moovAfter) << "the moov box lies after the audio";
      return audio;
    }
    const std::optional<Range> data = pcmAudioOf(*held.held);
    EXPECT_TRUE(data);
    return data.value_or(Range{});
  }

  testing::TempFolder folder;
};

TEST_P(HeldSourceAudio, NamesTheAudioFromItsFirstPacketToTheEndOfItsLast) {
  const fs::path file = track();
  const SourceFile held = holdSourceFile(file.string());
  ASSERT_TRUE(held.held);
  ASSERT_TRUE(held.audio);
  const Range wanted = audioOf(file, held);
  EXPECT_EQ(held.audio->offset, wanted.offset);
  EXPECT_EQ(held.audio->length, wanted.length);
  EXPECT_EQ(held.audioPackets.front().offset, held.audio->offset);
  EXPECT_EQ(held.audioPackets.back().offset + held.audioPackets.back().length, held.audio->offset + held.audio->length);
}

TEST_P(HeldSourceAudio, OnlyAnOverwriteOfTheAudioReadAlreadyIsAChange) {
  const fs::path file = track();
  const SourceFile held = holdSourceFile(file.string());
  ASSERT_TRUE(held.audio);
  readWhole(*held.held);
  const Range audio = *held.audio;
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  // The bytes on either side of the audio, as a tag rewritten in place.
  overwrite(file, audio.offset - 16, 16);
  if (audio.offset + audio.length < size) overwrite(file, audio.offset + audio.length, 16);
  EXPECT_FALSE(held.held->changed()) << "bytes outside the audio were fingerprinted";
  std::uint8_t byte = 0;
  EXPECT_EQ(held.held->readAt(0, &byte, 1), 1);
  overwrite(file, unsampledPoint(held), 16);
  EXPECT_TRUE(held.held->changed()) << "audio read already was overwritten unseen";
  EXPECT_EQ(held.held->readAt(0, &byte, 1), media::kFileChanged);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HeldSourceAudio,
    ::testing::Values(Case{"Mp3WithId3v2AndId3v1", "mp3",
                           {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3", "-write_id3v1", "1",
                            "-metadata", "title=tagged", "-metadata", "artist=someone"}},
                      Case{"FlacWithAPicture", "flac", {"-c:a", "flac"}},
                      Case{"M4a", "m4a", {"-c:a", "aac", "-b:a", "128k"}},
                      Case{"WavWithAList", "wav", {"-c:a", "pcm_s16le", "-metadata", "title=tagged"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::audio_engine::codec
