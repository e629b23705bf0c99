/*
 * Tests the reader that takes samples straight out of plain PCM WAV and AIFF files, with FFmpeg's
 * decoding as the reference. Inputs come from FFmpeg's encoders or from byte builders that
 * assemble chunks and can declare false sizes, offsets and formats. openPcmFile either returns a
 * reader, whose frames or raw bytes are then compared, or gives a reason, which is compared word
 * for word. Some tests change, shrink or remove a file behind an open handle; their order of
 * write, open, change and read is what they test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/media-input/held_file.h"
#include "engine/codec/pcm/pcm_file.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "testing/limits/lowered_descriptor_limit.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Appends the low `width` bytes of the value, lowest first, as RIFF stores numbers: 0xFFFE in two
// bytes becomes FE FF. Higher bytes are dropped without notice.
void putLe(Bytes& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// The same for AIFF's big-endian fields: the shift starts at the highest of the `width` bytes, so
// 44 in four bytes becomes 00 00 00 2C.
void putBe(Bytes& bytes, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void putText(Bytes& bytes, const char* text) { bytes.insert(bytes.end(), text, text + std::strlen(text)); }

// One RIFF chunk for riff(). A declaredSize of -1 means the body's real size; zero or more is
// written as it stands while the body stays unchanged, so a case can claim 1000 bytes and hold
// 400.
struct Chunk {
  const char* id;
  Bytes body;
  std::int64_t declaredSize = -1;  // the size field, when it should lie
};

Bytes riff(const std::vector<Chunk>& chunks) {
  Bytes bytes;
  putText(bytes, "RIFF");
  // A placeholder, since the total is known only once the chunks are in; the loop at the end
  // overwrites bytes 4 to 7.
  putLe(bytes, 0, 4);
  putText(bytes, "WAVE");
  for (const Chunk& chunk : chunks) {
    putText(bytes, chunk.id);
    putLe(bytes, chunk.declaredSize >= 0 ? static_cast<std::uint64_t>(chunk.declaredSize) : chunk.body.size(), 4);
    bytes.insert(bytes.end(), chunk.body.begin(), chunk.body.end());
    // RIFF chunks start at even offsets. The pad byte follows the real body length, not the
    // declared one, and is not counted in the chunk's size field.
    if (chunk.body.size() % 2 == 1) bytes.push_back(0);
  }
  // The RIFF size leaves out the identifier and the size field themselves, hence the 8.
  const auto riffSize = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return bytes;
}

// Builds the 16-byte body of a fmt chunk. The block alignment follows from channels and bits
// unless given: two channels of 16 bits make 4, and 44100 * 4 = 176400 bytes a second. Two
// channels of 12 bits would make 3, so the 12-bit case passes 4 itself.
Bytes fmt(int tag, int channels, int rate, int bits, int blockAlign = -1) {
  Bytes body;
  const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
  putLe(body, static_cast<std::uint64_t>(tag), 2);
  putLe(body, static_cast<std::uint64_t>(channels), 2);
  putLe(body, static_cast<std::uint64_t>(rate), 4);
  putLe(body, static_cast<std::uint64_t>(rate * align), 4);
  putLe(body, static_cast<std::uint64_t>(align), 2);
  putLe(body, static_cast<std::uint64_t>(bits), 2);
  return body;
}

// An extensible format; the channel mask is the usual one for the count unless given, and the
// valid bits are all of the sample's unless given.
Bytes extensibleFmt(int channels, int rate, int bits, std::uint32_t subFormat, bool goodGuid, std::uint32_t mask = 0,
                    int validBits = 0) {
  Bytes body = fmt(0xFFFE, channels, rate, bits);
  // The size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
  // subformat (4 from the number, 12 from the tail).
  putLe(body, 22, 2);
  putLe(body, static_cast<std::uint64_t>(validBits != 0 ? validBits : bits), 2);
  // The default masks are front centre (4) for mono and front left plus front right (1 + 2 = 3)
  // for anything else. Zero means "not given", so a file with a mask of zero cannot be built here.
  putLe(body, mask != 0 ? mask : channels == 1 ? 4 : 3, 4);
  putLe(body, subFormat, 4);
  // Only the last byte depends on goodGuid. One wrong byte keeps the chunk well formed and the
  // subformat number unchanged, so a refusal can come only from comparing the whole identifier.
  const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, static_cast<std::uint8_t>(goodGuid ? 0x71 : 0x72)};
  body.insert(body.end(), tail, tail + 12);
  return body;
}

// A ramp with a step of 37 from -5000, counted over the interleaved samples: in stereo, frame 0 is
// -5000 on the left and -4963 on the right. Swapped channels or a shifted start therefore change
// the values.
Bytes samples16(int frames, int channels) {
  Bytes body;
  for (int i = 0; i < frames * channels; ++i) putLe(body, static_cast<std::uint16_t>(i * 37 - 5000), 2);
  return body;
}

// Builds an AIFF or AIFC file at 44100 Hz with a COMM chunk before its SSND chunk. `compression`
// is written only for AIFC and must be four characters. No pad byte follows the sound, so
// soundOffset plus the sound must have an even length. formSizeExtra is added to the true FORM
// size to make it lie.
Bytes aiff(bool aifc, int channels, int bits, const char* compression, const Bytes& sound, std::uint32_t soundOffset = 0,
           std::int64_t formSizeExtra = 0) {
  Bytes bytes;
  putText(bytes, "FORM");
  putBe(bytes, 0, 4);
  putText(bytes, aifc ? "AIFC" : "AIFF");
  Bytes comm;
  putBe(comm, static_cast<std::uint64_t>(channels), 2);
  // The frame count, with bits rounded up to whole bytes: 400 bytes of mono 12-bit sound are 400 /
  // 2 = 200 frames. The lower bound of 1 keeps the zero-bit case from dividing by zero.
  putBe(comm, sound.size() / static_cast<std::size_t>(channels * std::max((bits + 7) / 8, 1)), 4);
  putBe(comm, static_cast<std::uint64_t>(bits), 2);
  // AIFF stores the sample rate as a big-endian 80-bit extended float, which is why this field
  // takes ten bytes.
  const std::uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  comm.insert(comm.end(), rate44100, rate44100 + 10);
  if (aifc) {
    putText(comm, compression);
    // An empty compression name: a length byte of zero and one more byte to keep the chunk even.
    comm.push_back(0);
    comm.push_back(0);
  }
  putText(bytes, "COMM");
  putBe(bytes, comm.size(), 4);
  bytes.insert(bytes.end(), comm.begin(), comm.end());
  putText(bytes, "SSND");
  // The 8 counts the two fields written next, the offset and the block size. The size also covers
  // the soundOffset filler bytes that stand between those fields and the first sample.
  putBe(bytes, 8 + soundOffset + sound.size(), 4);
  putBe(bytes, soundOffset, 4);
  putBe(bytes, 0, 4);
  bytes.insert(bytes.end(), soundOffset, 0);
  bytes.insert(bytes.end(), sound.begin(), sound.end());
  // Computed as signed, so formSizeExtra can move the size either way before it is cut to 32 bits.
  const auto formSize = static_cast<std::uint32_t>(static_cast<std::int64_t>(bytes.size()) - 8 + formSizeExtra);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(formSize >> (8 * (3 - i)));
  return bytes;
}

// Gives openPcmFile's reason, or "accepted" when it returns a reader. The default rate matches
// most fixtures; a file at another rate needs its own rate passed, or the rate is what gets
// refused.
std::string refusal(const std::filesystem::path& file, std::int32_t rate = 44100) {
  std::string reason;
  const auto opened = openPcmFile(file.string(), rate, &reason);
  return opened ? "accepted" : reason;
}

// Gives each test its own temporary folder. Writing a name again replaces that file's content,
// which the table-driven tests rely on when they reuse one name for all their cases.
class PcmFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    const auto file = folder.file(name);
    testing::writeBytes(file, bytes);
    return file;
  }
  TempFolder folder;
};

// One encoding that must be accepted: the FFmpeg arguments that produce it, and the format and
// channel count the reader must report for it.
struct AcceptedCase {
  const char* file;
  std::vector<std::string> encode;
  PcmFormat format;
  int channels;
};

TEST_F(PcmFileTest, ReadsWhatFfmpegDecodesBitForBit) {
  const std::vector<AcceptedCase> cases = {
      {"s16.wav", {"-c:a", "pcm_s16le"}, PcmFormat::s16le, 2},
      {"u8.wav", {"-c:a", "pcm_u8"}, PcmFormat::u8, 2},
      {"s24.wav", {"-c:a", "pcm_s24le"}, PcmFormat::s24le, 2},
      {"s32.wav", {"-c:a", "pcm_s32le"}, PcmFormat::s32le, 2},
      {"f32.wav", {"-c:a", "pcm_f32le"}, PcmFormat::f32le, 2},
      {"f64.wav", {"-c:a", "pcm_f64le"}, PcmFormat::f64le, 1},
      {"s16.aiff", {"-c:a", "pcm_s16be"}, PcmFormat::s16be, 2},
      {"s8.aiff", {"-c:a", "pcm_s8", "-f", "aiff"}, PcmFormat::s8, 1},
      {"s24.aiff", {"-c:a", "pcm_s24be"}, PcmFormat::s24be, 2},
      {"sowt.aifc", {"-c:a", "pcm_s16le", "-f", "aiff"}, PcmFormat::s16le, 2},
      {"fl32.aifc", {"-c:a", "pcm_f32be", "-f", "aiff"}, PcmFormat::f32be, 2},
      {"s32.aiff", {"-c:a", "pcm_s32be"}, PcmFormat::s32be, 2},
      {"fl64.aifc", {"-c:a", "pcm_f64be", "-f", "aiff"}, PcmFormat::f64be, 1},
  };
  for (const AcceptedCase& format : cases) {
    const auto file = testing::makeTone(folder.file(format.file), 44100, format.channels, 0.1, format.encode);
    std::string reason;
    const auto pcm = openPcmFile(file.string(), 44100, &reason);
    ASSERT_TRUE(pcm) << format.file << ": " << reason;
    EXPECT_EQ(pcm->format(), format.format) << format.file;
    EXPECT_EQ(pcm->channels(), format.channels);
    EXPECT_EQ(pcm->rate(), 44100);
    const std::vector<float> reference = testing::ffmpegDecode(file);
    ASSERT_EQ(pcm->frames() * format.channels, static_cast<std::int64_t>(reference.size())) << format.file;
    std::vector<float> left(static_cast<std::size_t>(pcm->frames()));
    std::vector<float> right(left.size());
    EXPECT_TRUE(pcm->read(0, pcm->frames(), left.data(), right.data()));
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float theirLeft = reference[i * static_cast<std::size_t>(format.channels)];
      // A mono file must fill both outputs with its single channel, so the right side is checked
      // against the same reference sample as the left.
      const float theirRight = format.channels == 2 ? reference[i * 2 + 1] : theirLeft;
      // Compares bits instead of values: == would let -0.0 pass for 0.0 and would reject two
      // identical NaNs.
      ASSERT_EQ(std::memcmp(&left[i], &theirLeft, 4), 0) << format.file << " frame " << i;
      ASSERT_EQ(std::memcmp(&right[i], &theirRight, 4), 0) << format.file << " frame " << i;
    }
  }
}

// Every 16-bit value on both sides of a stereo file, read in windows of every length from 1 to 9
// frames at every start offset mod 4 and across the reader's 8192-frame pieces, matches FFmpeg.
TEST_F(PcmFileTest, Reads16BitStereoWindowsAsFfmpegDoes) {
  // 65536 frames take the left side through each 16-bit value once; 3 more make the count no
  // multiple of 4, so a full read ends in an incomplete group.
  constexpr int kFrames = 65536 + 3;
  Bytes data;
  for (int i = 0; i < kFrames; ++i) {
    putLe(data, static_cast<std::uint16_t>(i), 2);
    // 7919 is odd, so its multiples modulo 65536 also reach each value once, in another order than
    // on the left. Frame 1 holds 1 on the left and 32768 + 7919 = 40687 on the right, before both
    // are read as signed.
    putLe(data, static_cast<std::uint16_t>(0x8000 + 7919 * i), 2);
  }
  const auto file = write("values.wav", riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data}}));
  const auto pcm = openPcmFile(file.string(), 44100);
  ASSERT_TRUE(pcm);
  const std::vector<float> reference = testing::ffmpegDecode(file);
  ASSERT_EQ(static_cast<std::int64_t>(reference.size()), 2 * std::int64_t{kFrames});
  auto expectWindow = [&](std::int64_t start, std::int64_t count) {
    // 9.0 lies outside what 16-bit samples can give, so a frame that the read leaves unwritten
    // fails the comparison.
    std::vector<float> left(static_cast<std::size_t>(count), 9.0f);
    std::vector<float> right(left.size(), 9.0f);
    ASSERT_TRUE(pcm->read(start, count, left.data(), right.data()));
    for (std::int64_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(2 * (start + i));
      ASSERT_EQ(std::memcmp(&left[static_cast<std::size_t>(i)], &reference[at], 4), 0) << start << "+" << i;
      ASSERT_EQ(std::memcmp(&right[static_cast<std::size_t>(i)], &reference[at + 1], 4), 0) << start << "+" << i;
    }
  };
  expectWindow(0, kFrames);
  // The bases put windows at the file's start, around frame 8192 and at its end. The last base is
  // 65527, and its largest window, offset 3 with 9 frames, ends exactly at frame 65539.
  for (const std::int64_t base : {std::int64_t{0}, std::int64_t{8190}, std::int64_t{kFrames - 12}}) {
    for (std::int64_t offset = 0; offset < 4; ++offset) {
      for (std::int64_t count = 1; count <= 9; ++count) expectWindow(base + offset, count);
    }
  }
  // Frames 8189 to 16388: a window longer than one 8192-frame piece that starts at no multiple of
  // the piece size.
  expectWindow(8189, 8200);
}

TEST_F(PcmFileTest, RefusesWhatFfmpegWouldReadDifferently) {
  const auto wav = testing::makeTone(folder.file("tone.wav"), 44100, 2, 0.2, {"-c:a", "pcm_s16le"});
  EXPECT_EQ(refusal(wav, 48000), "decoded at another rate (resampled)");
  const auto six = folder.file("six.wav");
  testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.2", "-ac", "6", "-c:a", "pcm_s16le", six.string()});
  EXPECT_EQ(refusal(six), "more than two channels");
  const auto adpcm = testing::makeTone(folder.file("adpcm.wav"), 44100, 2, 0.2, {"-c:a", "adpcm_ms"});
  EXPECT_EQ(refusal(adpcm), "not plain PCM");
  const auto flac = testing::makeTone(folder.file("tone.flac"), 44100, 2, 0.2, {"-c:a", "flac"});
  EXPECT_EQ(refusal(flac), "neither WAV nor AIFF");
  EXPECT_EQ(refusal(folder.file("absent.wav")), "cannot open the file");
  EXPECT_EQ(refusal(write("short.wav", {'R', 'I', 'F', 'F'})), "too short");
}

// Files whose chunks the scan takes for plain PCM but that FFmpeg reads otherwise, each refused
// with the first difference FFmpeg shows.
TEST_F(PcmFileTest, RefusesFilesThatFfmpegReadsOtherwiseThanTheScan) {
  // 100 stereo frames, 400 bytes; the cases below change only what surrounds or describes them.
  const Bytes data = samples16(100, 2);
  // The video chunk of a SMV file, whose size field holds its version "0200": FFmpeg adds a video
  // stream for it, the scan skips it to past the end of the file.
  Bytes video = {0};
  // Ten fields of three bytes after the leading zero make 31 bytes, so riff() adds a pad byte.
  for (const int field : {64, 64, 5, 0, 1024, 25, 10, 0, 0, 1}) putLe(video, static_cast<std::uint64_t>(field), 3);
  // An ID3v2.3 tag holding a cover picture, as taggers put it into an "id3 " chunk: FFmpeg shows
  // the picture as a stream of its own.
  Bytes picture = {0};
  putText(picture, "image/png");
  // The zero ends the MIME type, 3 is the front cover type and the next zero an empty description;
  // the PNG signature follows. With the 64 filler bytes the picture frame's body is 1 + 9 + 11 +
  // 64 = 85 bytes.
  picture.insert(picture.end(), {0, 3, 0, 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  picture.insert(picture.end(), 64, 0);
  Bytes cover;
  putText(cover, "ID3");
  cover.insert(cover.end(), {3, 0, 0});
  // 10 is the APIC frame's own header: identifier, size and flags (4 + 4 + 2). With the 85 bytes
  // of the body the tag's size is 95.
  putBe(cover, 10 + picture.size(), 4);  // a syncsafe size: below 128 it is the plain value
  putText(cover, "APIC");
  putBe(cover, picture.size(), 4);
  putBe(cover, 0, 2);
  cover.insert(cover.end(), picture.begin(), picture.end());
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a cover picture", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data}, {"id3 ", cover}}, "more than one stream"},
      {"a video after the audio",
       {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data}, {"SMV0", video, 0x30303230}},
       "more than one stream"},
      // FFmpeg takes the valid bits for the sample size: 8 in 16 decode as unsigned 8-bit.
      {"8 valid bits in 16", {{"fmt ", extensibleFmt(2, 44100, 16, 1, true, 0, 8)}, {"data", data}},
       "FFmpeg decodes another codec"},
      {"front left and LFE", {{"fmt ", extensibleFmt(2, 44100, 16, 1, true, 0x9)}, {"data", data}},
       "a channel layout swresample would remix"},
      {"mono on the front left", {{"fmt ", extensibleFmt(1, 44100, 16, 1, true, 0x1)}, {"data", samples16(100, 1)}},
       "a channel layout swresample would remix"},
      // A mask of three channels for two leaves FFmpeg's layout unspecified: nothing is remixed.
      {"a mask of another count", {{"fmt ", extensibleFmt(2, 44100, 16, 1, true, 0x7)}, {"data", data}}, "accepted"},
      {"another rate", {{"fmt ", fmt(1, 2, 48000, 16)}, {"data", data}}, "decoded at another rate (resampled)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(write("case.wav", riff(c.chunks))), c.expected) << c.name;
  }
}

// A held file that cannot be examined any more (its descriptor closed for the budget, then the
// file removed) is refused for its size, before any of its bytes is read.
TEST_F(PcmFileTest, RefusesAHeldFileWhoseSizeCannotBeRead) {
  const Bytes wav = riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", samples16(100, 2)}});
  const auto path = write("held.wav", wav);
  // Lowered before the first HeldFile is opened, and in force until the test ends, so that the
  // files opened below exceed the descriptor budget.
  const tso::testing::LoweredDescriptorLimit limit(64);
  const std::shared_ptr<const media::HeldFile> held = media::HeldFile::open(path.string());
  ASSERT_TRUE(held);
  std::string reason;
  // The same held file opens while it can still be examined, so the later refusal comes from the
  // lost file and not from its content.
  EXPECT_TRUE(openPcmFile(held, 44100, &reason)) << reason;
  // Keeps the other files held; letting each one go within the loop would leave no pressure on the
  // descriptors.
  std::vector<std::shared_ptr<const media::HeldFile>> others;
  std::uint8_t byte = 0;
  for (int n = 0; n < 40; ++n) {
    others.push_back(media::HeldFile::open(write("other" + std::to_string(n) + ".wav", wav).string()));
    ASSERT_TRUE(others.back());
    ASSERT_EQ(others.back()->readUpTo(0, &byte, 1), 1u);
  }
  // Must follow the loop: a descriptor that is still open keeps an unlinked file readable, and the
  // size could then still be had. The assertion below checks that this state was really reached.
  std::filesystem::remove(path);
  ASSERT_FALSE(held->currentSize());
  EXPECT_FALSE(openPcmFile(held, 44100, &reason));
  EXPECT_EQ(reason, "cannot read its size");
}

// Byte `offset` of the sparse file below where it was written: a different value at offsets 1 GiB
// apart, so a piece read from the wrong offset shows.
std::uint8_t patternAt(std::int64_t offset) {
  // The cast to unsigned comes before the multiplication, so overflow wraps as defined. The top
  // byte of the product is kept because it depends on all the lower bits of the offset, while the
  // low byte would repeat every 256 bytes.
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15u) >> 56);
}

// One read of more than 1 GiB, from a sparse file (holes cost no disk): the bytes on both sides of
// its first piece's end, and at its start and end, are those written there, and the holes zeros.
TEST_F(PcmFileTest, ReadsMoreThanOneGibibyteAtOnce) {
  constexpr std::int64_t kGibibyte = 1073741824;
  // At 4 bytes a frame and 44100 Hz this is about 6088 seconds, short enough not to be refused for
  // its length.
  constexpr std::int64_t kDataBytes = kGibibyte + 262144;
  constexpr std::int64_t kMark = 65536;
  // The data chunk declares its full size with an empty body, so only the 44 header bytes are
  // written and their count is the data offset. The resize below then supplies the declared bytes
  // as a hole.
  const auto path = write("sparse.wav", riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", {}, kDataBytes}}));
  const auto dataOffset = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(dataOffset + kDataBytes));
  // Offsets here count from the start of the file, not of the samples. The odd 1001 puts the read
  // off any frame or page boundary, and the read ends 1 GiB + 101002 bytes into the data, inside
  // the declared size.
  const std::int64_t start = dataOffset + 1001;
  const std::int64_t length = kGibibyte + 100001;
  struct Region {
    std::int64_t offset;
    std::int64_t length;
  };
  // The second region reaches 65536 bytes to either side of start + 1 GiB. The third begins 34465
  // bytes after that point, so the two overlap; this does no harm because patternAt depends on the
  // offset alone and both write the same bytes there.
  const Region marked[] = {{start, kMark}, {start + kGibibyte - kMark, 2 * kMark}, {start + length - kMark, kMark}};
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file. The block closes the stream, and so flushes it, before openPcmFile sees the file:
    // a change after opening would make the reads fail.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Region& region : marked) {
      Bytes bytes;
      for (std::int64_t i = 0; i < region.length; ++i) bytes.push_back(patternAt(region.offset + i));
      file.seekp(region.offset);
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(file.good());
  }
  std::string reason;
  const auto pcm = openPcmFile(path.string(), 44100, &reason);
  ASSERT_TRUE(pcm) << reason;
  ASSERT_EQ(pcm->dataOffset(), dataOffset);

  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(length)]);
  // Fills the buffer with a value that is not zero, so a part the read skipped cannot pass for a
  // hole.
  std::memset(buffer.get(), 0xEE, static_cast<std::size_t>(length));
  ASSERT_TRUE(pcm->readBytes(start, length, buffer.get()));
  const Bytes zeros(1 << 20, 0);
  std::int64_t checked = start;
  for (const Region& region : marked) {
    // Checks the gap before the region in steps of up to 1 MiB, the last one shorter. Only the gap
    // between the first two regions has any bytes: the first region starts at `start`, and the
    // third starts before `checked`, so the loop does not run for them.
    for (std::int64_t at = checked; at < region.offset; at += static_cast<std::int64_t>(zeros.size())) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(region.offset - at, static_cast<std::int64_t>(zeros.size())));
      ASSERT_EQ(std::memcmp(buffer.get() + (at - start), zeros.data(), n), 0) << "a hole at byte " << at;
    }
    for (std::int64_t i = 0; i < region.length; ++i) {
      ASSERT_EQ(buffer[static_cast<std::size_t>(region.offset + i - start)], patternAt(region.offset + i))
          << "byte " << region.offset + i;
    }
    checked = region.offset + region.length;
  }
  // Shows that the regions and gaps together covered the read up to its last byte.
  EXPECT_EQ(checked, start + length);
}

TEST_F(PcmFileTest, ScansWavChunksStrictly) {
  const Bytes data = samples16(100, 2);
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    const char* expected;
  };
  // Each case departs from a valid file in one point. "odd align" declares 6 where two 16-bit
  // channels need 4, "past the end" claims 1000 bytes and holds 400, and "one byte" has 3 bytes
  // where a frame takes 4. The last case shows that a chunk of odd length before the data is
  // stepped over with its pad byte.
  const std::vector<Case> cases = {
      {"extensible integer", {{"fmt ", extensibleFmt(2, 44100, 16, 1, true)}, {"data", data}}, "accepted"},
      {"extensible unknown", {{"fmt ", extensibleFmt(2, 44100, 16, 1, false)}, {"data", data}}, "an unknown subformat"},
      {"data first", {{"data", data}, {"fmt ", fmt(1, 2, 44100, 16)}}, "data before its format"},
      {"unknown size", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data, 0xFFFFFFFF}}, "a data chunk of unknown size"},
      {"empty data", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", {}}}, "a data chunk of unknown size"},
      {"past the end", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data, 1000}}, "a data chunk past the end of the file"},
      {"two data", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", data}, {"data", data}}, "more than one data chunk"},
      {"no data", {{"fmt ", fmt(1, 2, 44100, 16)}}, "no data chunk"},
      {"no fmt", {{"LIST", {1, 2, 3, 4}}}, "no fmt chunk"},
      {"short fmt", {{"fmt ", Bytes(14, 0)}, {"data", data}}, "a malformed fmt chunk"},
      {"odd align", {{"fmt ", fmt(1, 2, 44100, 16, 6)}, {"data", data}}, "another block alignment"},
      {"12 bits", {{"fmt ", fmt(1, 2, 44100, 12, 4)}, {"data", data}}, "not plain PCM"},
      {"one byte", {{"fmt ", fmt(1, 2, 44100, 16)}, {"data", {1, 2, 3}}}, "no whole frame"},
      {"odd chunk first", {{"fmt ", fmt(1, 2, 44100, 16)}, {"junk", {1, 2, 3}}, {"data", data}}, "accepted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(write("case.wav", riff(c.chunks))), c.expected) << c.name;
  }
}

TEST_F(PcmFileTest, SkipsPadBytesAndDropsAPartialFrame) {
  Bytes data = samples16(100, 2);
  data.push_back(0x55);  // a partial frame at the end (and an odd size, so a pad byte follows)
  const auto file = write("odd.wav", riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"odd ", {9}}, {"data", data}}));
  std::string reason;
  const auto pcm = openPcmFile(file.string(), 44100, &reason);
  ASSERT_TRUE(pcm) << reason;
  // 12 bytes of RIFF header, 8 + 16 of fmt, 8 + 1 + 1 of the odd chunk with its pad byte, and 8 of
  // data header: the samples start at 54. Without the pad byte the scan would look for the data
  // header one byte early.
  EXPECT_EQ(pcm->dataOffset(), 12 + 24 + 10 + 8);
  // 401 bytes at 4 a frame give 100 whole frames; the remaining byte is not counted.
  EXPECT_EQ(pcm->frames(), 100);
  float left[2];
  float right[2];
  EXPECT_TRUE(pcm->read(0, 1, left, right));
  EXPECT_EQ(left[0], static_cast<float>(static_cast<std::int16_t>(-5000)) / 32768.0f);
  EXPECT_EQ(right[0], static_cast<float>(static_cast<std::int16_t>(37 - 5000)) / 32768.0f);
}

TEST_F(PcmFileTest, ScansAiffChunks) {
  // 200 big-endian samples, 400 bytes: 100 stereo or 200 mono frames at 16 bits.
  const Bytes sound16 = [] {
    Bytes body;
    for (int i = 0; i < 200; ++i) putBe(body, static_cast<std::uint16_t>(i * 101), 2);
    return body;
  }();
  EXPECT_EQ(refusal(write("a.aiff", aiff(false, 2, 16, "", sound16))), "accepted");
  // sowt marks little-endian samples and is accepted at 16 bits in the FFmpeg comparison above; at
  // 24 bits it is refused.
  EXPECT_EQ(refusal(write("sowt24.aifc", aiff(true, 2, 24, "sowt", Bytes(600, 0)))), "not plain PCM");
  EXPECT_EQ(refusal(write("zero.aiff", aiff(false, 2, 0, "", sound16))), "not plain PCM");
  EXPECT_EQ(refusal(write("nosound.aiff", aiff(false, 2, 16, "", {}))), "no sound data");

  // 12-bit samples occupy two bytes each, so the file is read in the 16-bit big-endian format.
  const auto twelve = openPcmFile(write("twelve.aiff", aiff(false, 1, 12, "", sound16)).string(), 44100);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->format(), PcmFormat::s16be);

  // The four filler bytes before the sound move the data offset by 4 and must not be counted as a
  // frame.
  const auto offset = openPcmFile(write("offset.aiff", aiff(false, 2, 16, "", sound16, 4)).string(), 44100);
  ASSERT_TRUE(offset);
  const auto plain = openPcmFile(write("plain.aiff", aiff(false, 2, 16, "", sound16)).string(), 44100);
  EXPECT_EQ(offset->dataOffset(), plain->dataOffset() + 4);
  EXPECT_EQ(offset->frames(), plain->frames());

  // A FORM size beyond the file stops the scan at the file's end.
  EXPECT_EQ(refusal(write("long-form.aiff", aiff(false, 2, 16, "", sound16, 0, 1000))), "accepted");
}

TEST_F(PcmFileTest, RefusesFilesBeyondTheDecodersCap) {
  // One byte a frame at 1000 Hz, so 7,201,000 bytes last 7201 seconds. The low rate keeps the file
  // small, and the check below asks for that same rate so that the length is the reason given.
  Bytes data(7201 * 1000, 0x80);
  const auto file = write("long.wav", riff({{"fmt ", fmt(1, 1, 1000, 8)}, {"data", data}}));
  EXPECT_EQ(refusal(file, 1000), "longer than the decoder's cap");
}

TEST_F(PcmFileTest, ReadsOnlyFramesInsideTheFile) {
  Bytes data;
  // Unsigned 8-bit samples are centred on 0x80: 0x80 gives 0, 0x00 gives -1, and 0xFF gives (255 -
  // 128) / 128 = 127/128.
  for (int i = 0; i < 50; ++i) data.push_back(static_cast<std::uint8_t>(i == 0 ? 0x80 : i == 1 ? 0x00 : 0xFF));
  const auto pcm = openPcmFile(write("u8.wav", riff({{"fmt ", fmt(1, 1, 44100, 8)}, {"data", data}})).string(), 44100);
  ASSERT_TRUE(pcm);
  std::vector<float> left(20, 9.0f);
  std::vector<float> right(20, 9.0f);
  // Frames -10 to -1 do not exist, so the first ten outputs keep their 9.0 and frame 0 lands at
  // index 10. The read still returns true: a range outside the file is no failure.
  EXPECT_TRUE(pcm->read(-10, 20, left.data(), right.data()));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(left[static_cast<std::size_t>(i)], 9.0f);
  EXPECT_EQ(left[10], 0.0f);
  EXPECT_EQ(left[11], -1.0f);
  EXPECT_EQ(right[11], -1.0f);
  EXPECT_EQ(left[12], 127.0f / 128.0f);
  std::fill(left.begin(), left.end(), 9.0f);
  // The file has frames 0 to 49, so this range lies wholly past its end; the output stays
  // untouched and the result is true.
  EXPECT_TRUE(pcm->read(50, 20, left.data(), right.data()));
  EXPECT_EQ(left[0], 9.0f);

  // The bytes 00 80 are 0x8000 in little-endian order, -32768, and divide by 32768 to exactly -1.
  const auto s16 = openPcmFile(write("min.wav", riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", {0x00, 0x80}}})).string(), 44100);
  ASSERT_TRUE(s16);
  EXPECT_TRUE(s16->read(0, 1, left.data(), right.data()));
  EXPECT_EQ(left[0], -1.0f);
}

TEST_F(PcmFileTest, BytesLostAfterOpeningReadAsSilence) {
  // 40000 bytes are 20000 stereo frames of 0xC0, which reads as (192 - 128) / 128 = 0.5. An output
  // of zero therefore cannot come from the file's own samples.
  const Bytes data(40000, 0xC0);
  const Bytes file = riff({{"fmt ", fmt(1, 2, 44100, 8)}, {"data", data}});
  const auto path = write("shrinking.wav", file);
  const auto pcm = openPcmFile(path.string(), 44100);
  ASSERT_TRUE(pcm);
  std::filesystem::resize_file(path, file.size() - 10000);
  std::vector<float> left(20000, 9.0f);
  std::vector<float> right(20000, 9.0f);
  EXPECT_FALSE(pcm->read(0, 20000, left.data(), right.data()));
  // Nothing of a file that changed is read, not even the bytes it kept.
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(left[19999], 0.0f);
  EXPECT_EQ(right[19999], 0.0f);
  std::vector<std::uint8_t> bytes(10, 7);
  // The file was 40044 bytes long and is now 30044, so offset 40024 lies in the part that was cut
  // off. The raw read also returns false, and the buffer's sevens must be replaced by zeros.
  EXPECT_FALSE(pcm->readBytes(static_cast<std::int64_t>(file.size()) - 20, 10, bytes.data()));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 0));
}

// A file that a tag editor renames into place under the path leaves the opened file's frames as
// they were; a file changed itself after opening (rewritten in place, grown) reads as silence and
// false, never as a mix of the old and the new bytes.
TEST_F(PcmFileTest, ReadsTheFileItOpenedOrFailsOnceItChanges) {
  // `change` alters the file behind the open reader, and `readable` says whether the reader must
  // still deliver the original frames.
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& path, const Bytes& other);
    bool readable;
  };
  const Case cases[] = {
      {"renamed over",
       [](const std::filesystem::path& path, const Bytes& other) {
         testing::writeBytes(path.string() + ".new", other);
         // A rename makes the path point to another file; the one the reader holds keeps its bytes
         // even though no name leads to it any more.
         std::filesystem::rename(path.string() + ".new", path);
       },
       true},
      {"written in place",
       [](const std::filesystem::path& path, const Bytes& other) { testing::writeBytes(path, other); }, false},
      {"grown",
       [](const std::filesystem::path& path, const Bytes& other) {
         Bytes longer = other;
         // The chunk sizes stay as they were, so the 64 bytes lie after the data chunk; the growth
         // of the file alone must be enough to fail the read.
         longer.insert(longer.end(), 64, 0x10);
         testing::writeBytes(path, longer);
       },
       false},
  };
  // 0xC0 reads as 0.5 and 0x40 as -0.5, so old and new samples differ in sign. Both files have the
  // same length, so the rewrite in place cannot be noticed by size.
  const Bytes original = riff({{"fmt ", fmt(1, 2, 44100, 8)}, {"data", Bytes(40000, 0xC0)}});
  const Bytes other = riff({{"fmt ", fmt(1, 2, 44100, 8)}, {"data", Bytes(40000, 0x40)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write("held.wav", original);
    const auto pcm = openPcmFile(path.string(), 44100);
    ASSERT_TRUE(pcm);
    c.change(path, other);
    std::vector<float> left(20000, 9.0f);
    std::vector<float> right(20000, 9.0f);
    EXPECT_EQ(pcm->read(0, 20000, left.data(), right.data()), c.readable);
    const float expected = c.readable ? 0.5f : 0.0f;
    // Counting equal values checks all 20000 frames at once: a single new sample, or a 9.0 left
    // unwritten, lowers the count.
    EXPECT_EQ(std::count(left.begin(), left.end(), expected), 20000);
    EXPECT_EQ(std::count(right.begin(), right.end(), expected), 20000);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
