// The frame table of a plain PCM WAV or AIFF file, laid out from its chunks and first packet, is
// the table that reading and decoding every packet gives: the same file read as a stream (which is
// always demuxed) and ffprobe's packets are the references.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/codec/frames/audio_information.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/codec/tests/file_byte_source.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::codec {

void PrintTo(const FramePacket& entry, std::ostream* out) {
  *out << "{entry " << entry.index << " at " << entry.position << ", " << entry.size << " bytes, " << entry.decodedSamples
       << " samples, " << entry.outputFrames << " output frames, pts " << (entry.hasPts ? std::to_string(entry.pts) : "none")
       << "}";
}

namespace {

using testing::TempFolder;

struct PcmCase {
  const char* name;  // the file's name, with the container's extension
  int rate;
  int channels;
  std::int64_t frames;
  std::vector<std::string> encode;
  const char* trailing = nullptr;  // a chunk of this many odd bytes after the samples ("junk" / "ANNO")
  std::int64_t extraBytes = 0;     // bytes of a partial frame added to the end of the samples
  // A "data" chunk that only FFmpeg's walk from the end of an odd-sized data chunk finds (it reads
  // the next header where the pad byte is, not after it), the pad byte being its first letter.
  bool hiddenData = false;
};

std::string tones(int channels) {
  std::string expression;
  for (int c = 0; c < channels; ++c) {
    if (c > 0) expression += "|";
    expression += "0.3*sin(2*PI*" + std::to_string(220 * (c + 1)) + "*t)+0.01*(random(" + std::to_string(c) + ")-0.5)";
  }
  return expression;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// Where the chunk with this identifier starts (its header), walking the chunks from byte 12.
std::size_t chunkAt(const std::vector<std::uint8_t>& b, const char* id, bool big) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = big ? be32(b, at + 4) : le32(b, at + 4);
    if (std::equal(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error(std::string("no chunk ") + id);
}

// Grows the samples by a partial frame, then adds a chunk of `trailing` odd bytes after them: the
// container's sizes follow, and an odd chunk gets its pad byte.
void reshape(const std::filesystem::path& file, const PcmCase& format) {
  std::vector<std::uint8_t> b = testing::readBytes(file);
  const bool big = std::equal(b.begin(), b.begin() + 4, "FORM");
  const std::size_t data = chunkAt(b, big ? "SSND" : "data", big);
  std::uint32_t size = big ? be32(b, data + 4) : le32(b, data + 4);
  ASSERT_EQ(data + 8 + size + (size & 1), b.size()) << "the samples come last";
  b.resize(data + 8 + size);
  b.insert(b.end(), static_cast<std::size_t>(format.extraBytes), 0x11);
  size += static_cast<std::uint32_t>(format.extraBytes);
  big ? putBe32(b, data + 4, size) : putLe32(b, data + 4, size);
  if (format.hiddenData) {
    ASSERT_TRUE(size & 1);
    const std::string hidden = "data";
    b.insert(b.end(), hidden.begin(), hidden.end());
    b.resize(b.size() + 4);
    putLe32(b, b.size() - 4, 8);
    b.insert(b.end(), 8, 0x40);
  } else if (size & 1) {
    b.push_back(0);
  }
  if (format.trailing != nullptr) {
    const std::string text = format.trailing;
    const char* id = big ? "ANNO" : "junk";
    b.insert(b.end(), id, id + 4);
    b.resize(b.size() + 4);
    big ? putBe32(b, b.size() - 4, static_cast<std::uint32_t>(text.size()))
        : putLe32(b, b.size() - 4, static_cast<std::uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    if (text.size() & 1) b.push_back(0);
  }
  big ? putBe32(b, 4, static_cast<std::uint32_t>(b.size() - 8)) : putLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  testing::writeBytes(file, b);
}

std::filesystem::path makePcm(const TempFolder& folder, const PcmCase& format) {
  const std::filesystem::path file = folder.file(format.name);
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                        "aevalsrc=" + tones(format.channels) + ":s=" + std::to_string(format.rate) + ":d=" +
                                            std::to_string(format.frames / static_cast<double>(format.rate) + 1),
                                        "-af", "atrim=end_sample=" + std::to_string(format.frames)};
  arguments.insert(arguments.end(), format.encode.begin(), format.encode.end());
  arguments.push_back(file.string());
  testing::ffmpeg(arguments);
  reshape(file, format);
  return file;
}

class PcmFrameTable : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmFrameTable, EqualsTheTableOfEveryPacketReadAndDecoded) {
  TempFolder folder;
  const PcmCase& format = GetParam();
  const std::filesystem::path file = makePcm(folder, format);
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  const nlohmann::json probe = testing::ffprobe({"-show_entries", "packet=pos,size,pts,duration", file.string()});
  const std::string stream = std::string(testing::FolderStreamProvider::kPrefix) + format.name;
  for (const int rate : {format.rate, format.rate == 44100 ? 48000 : 44100}) {
    const AudioInformation laidOut(file.string(), rate);
    const AudioInformation read(stream, rate);
    const std::string what = std::string(format.name) + " at " + std::to_string(rate);
    ASSERT_FALSE(laidOut.entries().empty()) << what;
    EXPECT_EQ(laidOut.entries(), read.entries()) << what;
    EXPECT_EQ(laidOut.resumePoints(), read.resumePoints()) << what;
    EXPECT_EQ(laidOut.totalOutputFrames(), read.totalOutputFrames()) << what;
    EXPECT_EQ(laidOut.duration(), read.duration()) << what;
    EXPECT_EQ(laidOut.primingSamples(), read.primingSamples()) << what;
    EXPECT_EQ(laidOut.stream(), read.stream()) << what;
    EXPECT_EQ(laidOut.resamples(), read.resamples()) << what;
    // And FFmpeg's own command line reads those packets: each entry is one of them, decoded to the
    // frames it lasts.
    const nlohmann::json& packets = probe["packets"];
    ASSERT_EQ(laidOut.entries().size(), packets.size()) << what;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const FramePacket& entry = laidOut.entries()[i];
      ASSERT_EQ(entry.position, std::stoll(packets[i]["pos"].get<std::string>())) << what << " entry " << i;
      ASSERT_EQ(entry.size, std::stoi(packets[i]["size"].get<std::string>())) << what << " entry " << i;
      ASSERT_TRUE(entry.hasPts);
      ASSERT_EQ(entry.pts, packets[i]["pts"].get<std::int64_t>()) << what << " entry " << i;
      ASSERT_EQ(entry.decodedSamples, packets[i]["duration"].get<std::int64_t>()) << what << " entry " << i;
    }
  }
  streaming::installProviders(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PcmFrameTable,
    ::testing::Values(
        PcmCase{"s16.wav", 44100, 2, 44100, {"-c:a", "pcm_s16le"}},
        PcmCase{"u8-mono-odd.wav", 22050, 1, 22051, {"-c:a", "pcm_u8"}},
        PcmCase{"s24-odd-extensible.wav", 96000, 1, 48001, {"-c:a", "pcm_s24le"}},
        PcmCase{"s32.wav", 48000, 2, 30000, {"-c:a", "pcm_s32le"}},
        PcmCase{"f32.wav", 32000, 2, 20000, {"-c:a", "pcm_f32le"}},
        PcmCase{"f64-mono.wav", 8000, 1, 9001, {"-c:a", "pcm_f64le"}},
        // Below the rate whose resampler counts are measured: its frames are converted to be counted.
        PcmCase{"s16-4k.wav", 4000, 2, 5000, {"-c:a", "pcm_s16le"}},
        PcmCase{"six-channels.wav", 48000, 6, 24001, {"-c:a", "pcm_s16le"}},
        PcmCase{"less-than-a-packet.wav", 44100, 1, 700, {"-c:a", "pcm_s16le"}},
        PcmCase{"odd-then-a-chunk.wav", 44100, 1, 33333, {"-c:a", "pcm_u8"}, "a chunk after the samples"},
        PcmCase{"then-a-chunk.wav", 44100, 2, 30000, {"-c:a", "pcm_s16le"}, "odd"},
        // A partial frame after the last whole one: read, as its last packet is.
        PcmCase{"partial-frame.wav", 44100, 2, 30000, {"-c:a", "pcm_s16le"}, nullptr, 2},
        PcmCase{"partial-frame-then-a-chunk.wav", 44100, 2, 1024, {"-c:a", "pcm_s24le"}, "after", 5},
        PcmCase{"hidden-data.wav", 44100, 1, 30001, {"-c:a", "pcm_u8"}, nullptr, 0, true},
        PcmCase{"s16.aiff", 44100, 2, 44100, {"-c:a", "pcm_s16be"}},
        PcmCase{"s8-mono-odd.aiff", 11025, 1, 11025, {"-c:a", "pcm_s8"}},
        PcmCase{"s24.aiff", 48000, 2, 24000, {"-c:a", "pcm_s24be"}},
        PcmCase{"s32-six.aiff", 44100, 6, 10000, {"-c:a", "pcm_s32be"}},
        PcmCase{"f32.aifc", 44100, 2, 20001, {"-c:a", "pcm_f32be", "-f", "aiff"}},
        PcmCase{"sowt.aifc", 48000, 2, 20000, {"-c:a", "pcm_s16le", "-f", "aiff"}},
        PcmCase{"odd-then-a-chunk.aiff", 44100, 1, 40001, {"-c:a", "pcm_s24be"}, "a chunk after the samples"},
        PcmCase{"partial-frame.aiff", 44100, 2, 30000, {"-c:a", "pcm_s16be"}, nullptr, 3}),
    [](const ::testing::TestParamInfo<PcmCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

std::uint64_t bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A long file's table comes from its header and first packet: the rest of it is not read. A WAV
// whose last packet holds a partial frame is still read whole.
TEST(PcmFrameTable, ReadsOnlyTheHeaderOfAPlainPcmFile) {
  TempFolder folder;
  const PcmCase plain{"long.wav", 44100, 2, 44100 * 30, {"-c:a", "pcm_s16le"}};
  const PcmCase partial{"long-partial.wav", 44100, 2, 44100 * 30, {"-c:a", "pcm_s16le"}, nullptr, 2};
  for (const PcmCase& format : {plain, partial}) {
    const std::filesystem::path file = makePcm(folder, format);
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file));
    const std::uint64_t before = bytesReadByThisProcess();
    const AudioInformation table(file.string(), 44100);
    const std::uint64_t read = bytesReadByThisProcess() - before;
    EXPECT_EQ(table.totalOutputFrames(), 44100 * 30);
    if (format.extraBytes == 0) {
      // FFmpeg's opening and the held file's looks at the file (a few hundred kB at most).
      EXPECT_LT(read, size / 5) << "of " << size << " bytes";
    } else {
      EXPECT_GT(read, size) << "a partial frame's file is read";
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
