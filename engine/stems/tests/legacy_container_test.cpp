/*
 * Builds four-stem container files in memory and checks how they are read, directly and through
 * the segment reader. The fixture encodes four tones once per test; a container then lays them out
 * behind a binary header, and the tests change either its fields before that or single bytes after
 * it. Good containers must give two planes of the header's length, bad ones no stem at all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/legacy_container.h"
#include "engine/stems/segment_file_name.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::stems {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;
using Bytes = std::vector<std::uint8_t>;

// Overwrites bytes in place, lowest first, so the buffer must already reach offset + size. The
// value 308701 (0x4B5DD) in four bytes becomes DD B5 04 00.
void putLittleEndian(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Container {
  std::uint32_t frames = 0;
  std::uint32_t rate = 44100;
  std::uint32_t stems = 4;
  std::vector<Bytes> encoded;  // four stems

  // The header takes 88 bytes: 24 for the magic and the three counts, then four entries of 16
  // bytes, each a 64-bit offset and a 64-bit size. The magic's eighth byte is the string's closing
  // zero. The list of encoded stems must hold at least four.
  Bytes bytes() const {
    Bytes out(88, 0);
    std::memcpy(out.data(), "TSOAAC1", 8);
    putLittleEndian(out, 8, frames, 4);
    putLittleEndian(out, 12, rate, 4);
    putLittleEndian(out, 16, stems, 4);
    for (std::size_t i = 0; i < 4; ++i) {
      // The offset is the buffer's size before the stem is appended, so the first stem starts at
      // 88 and each next one where the last ended.
      putLittleEndian(out, 24 + 16 * i, out.size(), 8);
      putLittleEndian(out, 32 + 16 * i, encoded[i].size(), 8);
      out.insert(out.end(), encoded[i].begin(), encoded[i].end());
    }
    return out;
  }
};

class LegacyContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stem 0 stereo AAC as older caches held it; the others lossless, so that their samples can
    // be compared with the CLI's decode; stem 3 mono.
    container.frames = 20000;
    // The header's 20000 frames lie between the tones' lengths: 0.3 s is 13230 frames and must be
    // padded, 0.6 s is 26460 and must be cut.
    fixtures::makeTone(folder.file("s0.aac"), 44100, 2, 0.5, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    fixtures::makeTone(folder.file("s1.flac"), 44100, 2, 0.3, {"-c:a", "flac", "-sample_fmt", "s16"});
    fixtures::makeTone(folder.file("s2.flac"), 44100, 2, 0.6, {"-c:a", "flac", "-sample_fmt", "s16"});
    fixtures::makeTone(folder.file("s3.flac"), 44100, 1, 0.3, {"-c:a", "flac", "-sample_fmt", "s16"});
    for (const char* name : {"s0.aac", "s1.flac", "s2.flac", "s3.flac"}) {
      container.encoded.push_back(fixtures::readBytes(folder.file(name)));
    }
  }

  fixtures::TempFolder folder;
  Container container;
};

TEST_F(LegacyContainer, GivesEachStemAsTwoChannelsOfTheHeadersLength) {
  const Bytes bytes = container.bytes();
  const std::vector<float> reference = fixtures::ffmpegDecode(folder.file("s1.flac"));  // 13230 frames
  const auto padded = readLegacyContainer(bytes, 1);
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->left.size(), 20000u);
  ASSERT_EQ(padded->right.size(), 20000u);
  // The reference is interleaved, so frame i has its left sample at 2i and its right at 2i + 1.
  // Exact equality is fair because this stem is lossless.
  for (std::size_t i = 0; i < reference.size() / 2; ++i) {
    ASSERT_EQ(padded->left[i], reference[2 * i]) << i;
    ASSERT_EQ(padded->right[i], reference[2 * i + 1]) << i;
  }
  EXPECT_EQ(padded->left[19999], 0.0f);

  const auto cut = readLegacyContainer(bytes, 2);  // 26460 frames cut to 20000
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->left.size(), 20000u);
  const auto mono = readLegacyContainer(bytes, 3);
  ASSERT_TRUE(mono);
  // A one-channel stem fills both sides with the same samples.
  EXPECT_EQ(mono->left, mono->right);
  const auto aac = readLegacyContainer(bytes, 0);
  ASSERT_TRUE(aac);
  EXPECT_EQ(aac->left.size(), 20000u);
  EXPECT_NE(aac->left, aac->right);
  EXPECT_FALSE(readLegacyContainer(bytes, 4));
  EXPECT_FALSE(readLegacyContainer(bytes, -1));
}

// Each case spoils one thing and reads stem 1, which the unspoiled container serves. Its table
// entry has the offset at byte 40 and the size at byte 48, hence the "+ 16" in the patches. A size
// equal to the whole file runs past the end because the stem starts after the header.
TEST_F(LegacyContainer, RefusesEveryBadHeader) {
  struct Case {
    const char* what;
    std::function<void(Container&)> header;  // before the bytes are made
    std::function<void(Bytes&)> patch;       // on the bytes made
  };
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"three stems", [](Container& c) { c.stems = 3; }, none},
      {"no frames", [](Container& c) { c.frames = 0; }, none},
      {"more frames than a segment", [](Container& c) { c.frames = 308701; }, none},
      {"no rate", [](Container& c) { c.rate = 0; }, none},
      {"another rate than the stem's", [](Container& c) { c.rate = 48000; }, none},
      {"garbage stem", [](Container& c) { c.encoded[1] = Bytes(500, 0x5a); }, none},
      {"other magic", none, [](Bytes& b) { b[6] = '2'; }},
      {"header cut short", none, [](Bytes& b) { b.resize(80); }},
      {"stem past the end", none, [](Bytes& b) { putLittleEndian(b, 32 + 16, b.size(), 8); }},
      {"empty stem", none, [](Bytes& b) { putLittleEndian(b, 32 + 16, 0, 8); }},
      {"offset past the end", none, [](Bytes& b) { putLittleEndian(b, 24 + 16, b.size() + 1, 8); }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one case's damage out of the next.
    Container changed = container;
    c.header(changed);
    Bytes bytes = changed.bytes();
    c.patch(bytes);
    EXPECT_FALSE(readLegacyContainer(bytes, 1)) << c.what;
  }
  EXPECT_FALSE(readLegacyContainer(Bytes{}, 0));
}

TEST_F(LegacyContainer, ServesTheStemsKindsWhenTheSegmentHasNoFileOfItsOwn) {
  const fs::path cache = folder.file("cache");
  fs::create_directories(cache);
  fixtures::writeBytes(cache / legacySegmentFileName("a/b", 2), container.bytes());
  const auto segment = readStemSegment(cache, "a/b", 1, 2, false);
  ASSERT_TRUE(segment);
  // The start counts full segments of 308700 frames, giving 617400, whatever number of frames the
  // container itself holds.
  EXPECT_EQ(segment->startFrame, 2 * 308700);
  EXPECT_EQ(segment->sampleRate, 44100);
  EXPECT_EQ(segment->left.size(), 20000u);
  EXPECT_TRUE(segmentFileExists(cache, "a/b", 1, 2, false));
  // The fast flag and the MDX kinds never read a legacy file.
  EXPECT_FALSE(readStemSegment(cache, "a/b", 1, 2, true));
  EXPECT_FALSE(segmentFileExists(cache, "a/b", 1, 2, true));
  EXPECT_FALSE(readStemSegment(cache, "a/b", 4, 2, false));
  EXPECT_FALSE(segmentFileExists(cache, "a/b", 4, 2, false));
  EXPECT_FALSE(readSegmentFile(cache / "missing.aac", 0));
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
