/*
 * Pins down the binary file that stores a frame table, byte by byte, and the cases in which it is
 * refused. A table is written together with the size and write time of its source, and reading it
 * needs the same stamp again. Fields are packed without padding, and each list is preceded by a
 * 4-byte count. The tests take a sample record through writeFrameTable, inspect or patch the
 * bytes, and give them to readFrameTable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cache/side_files/frame_table_file.h"

namespace tessaro::audio_engine::render {
namespace {

const core::FileStamp kStamp{123456789, 133000000000000000, true};

// The values fit together like a real stream: the second entry's 835 is 417 + 418, and its 368640
// is 1152 samples of 14112000 / 44100 = 320 ticks. Lists are filled, so each part of the layout
// has bytes to check.
codec::FrameTableRecord sampleRecord() {
  codec::FrameTableRecord record;
  record.outputRate = 48000;
  record.stream.codecName = "mp3";
  record.stream.codecId = 0x15001;
  record.stream.sampleRate = 44100;
  record.stream.channels = 2;
  record.stream.bitRate = 128000;
  record.stream.frameSize = 1152;
  record.stream.channelMask = 3;
  record.stream.sampleFormat = 8;
  record.stream.extradata = {1, 2, 3};
  record.stream.timeBaseDenominator = 14112000;
  record.stream.timeBaseDenominatorAgain = 14112000;
  record.stream.timeBaseNumerator = 1;
  record.stream.streamIndex = 0;
  record.stream.uncertainCodec = false;
  record.duration = 1.5;
  record.totalOutputFrames = 72000;
  record.entries = {{0, 417, 418, 1200, 1152, 0, true}, {1, 835, 417, 1253, 1152, 368640, true}};
  record.primingSamples = 1105;
  record.selection = {1};
  // The map key is the entry that the point belongs to. Its two carried buffers of 8 bytes make
  // the nested lists visible in the file.
  record.resumePoints[1] = codec::ResumePoint{{std::vector<std::uint8_t>(8, 0xAA), std::vector<std::uint8_t>(8, 0xBB)}, 2, 1152};
  return record;
}

// Copies the bytes out because packed fields are not aligned: the 8-byte codec id, for example,
// starts at offset 39. The caller must keep offset plus the size of T within the string.
template <typename T>
T at(const std::string& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST(FrameTableFile, LaysOutTheFieldsInOrder) {
  const std::string bytes = writeFrameTable(sampleRecord(), kStamp);
  // The length is passed because the mark ends in a zero byte, which would otherwise be left out
  // of the expected string.
  EXPECT_EQ(bytes.substr(0, 8), std::string("TSOFTAB\0", 8));
  EXPECT_EQ(at<std::uint32_t>(bytes, 8), 1u);
  EXPECT_EQ(at<std::uint64_t>(bytes, 12), kStamp.size);
  EXPECT_EQ(at<std::uint64_t>(bytes, 20), static_cast<std::uint64_t>(kStamp.lastWriteTime));
  EXPECT_EQ(at<std::uint32_t>(bytes, 28), 48000u);
  EXPECT_EQ(at<std::uint32_t>(bytes, 32), 3u);
  EXPECT_EQ(bytes.substr(36, 3), "mp3");
  // The name's 3 bytes follow its length at 32, so the next field starts at 36 + 3 = 39. Offsets
  // from here on depend on the lengths in the sample record.
  const std::size_t b = 39;
  EXPECT_EQ(at<std::int64_t>(bytes, b), 0x15001);
  EXPECT_EQ(at<std::int32_t>(bytes, b + 8), 44100);
  EXPECT_EQ(at<std::int32_t>(bytes, b + 12), 2);
  EXPECT_EQ(at<std::int64_t>(bytes, b + 16), 128000);
  EXPECT_EQ(at<std::int32_t>(bytes, b + 24), 1152);
  EXPECT_EQ(at<std::uint64_t>(bytes, b + 28), 3u);
  EXPECT_EQ(at<std::int32_t>(bytes, b + 36), 8);
  EXPECT_EQ(at<std::uint32_t>(bytes, b + 40), 3u);
  // Past 44 bytes of fixed fields, the last being the extradata's length, and the 3 bytes of
  // extradata: 39 + 44 + 3 = 86.
  const std::size_t c = b + 44 + 3;
  EXPECT_EQ(at<std::int32_t>(bytes, c), 14112000);
  EXPECT_EQ(at<std::int32_t>(bytes, c + 4), 14112000);
  EXPECT_EQ(at<std::int32_t>(bytes, c + 8), 1);
  EXPECT_EQ(at<std::int32_t>(bytes, c + 12), 0);
  EXPECT_EQ(at<std::uint8_t>(bytes, c + 16), 0);
  EXPECT_EQ(at<double>(bytes, c + 17), 1.5);
  EXPECT_EQ(at<std::int64_t>(bytes, c + 25), 72000);
  EXPECT_EQ(at<std::uint32_t>(bytes, c + 33), 1105u);
  EXPECT_EQ(at<std::uint32_t>(bytes, c + 37), 2u);
  // The entries start 41 bytes after c. One takes 4 + 8 + 4 + 4 + 4 + 8 + 1 = 33 bytes, so this is
  // the second, whose values are not zero like the first one's index.
  const std::size_t entry = c + 41 + 33;
  EXPECT_EQ(at<std::int32_t>(bytes, entry), 1);
  EXPECT_EQ(at<std::int64_t>(bytes, entry + 4), 835);
  EXPECT_EQ(at<std::int32_t>(bytes, entry + 12), 417);
  EXPECT_EQ(at<std::int32_t>(bytes, entry + 16), 1253);
  EXPECT_EQ(at<std::int32_t>(bytes, entry + 20), 1152);
  EXPECT_EQ(at<std::int64_t>(bytes, entry + 24), 368640);
  EXPECT_EQ(at<std::uint8_t>(bytes, entry + 32), 1);
  const std::size_t d = c + 41 + 66;
  EXPECT_EQ(at<std::uint32_t>(bytes, d), 1u);
  EXPECT_EQ(at<std::int32_t>(bytes, d + 4), 1);
  // The selection takes its 4-byte count and one 4-byte index, 8 bytes in all.
  const std::size_t e = d + 8;
  EXPECT_EQ(at<std::uint32_t>(bytes, e), 1u);
  EXPECT_EQ(at<std::int32_t>(bytes, e + 4), 1);
  EXPECT_EQ(at<std::int32_t>(bytes, e + 8), 2);
  EXPECT_EQ(at<std::int64_t>(bytes, e + 12), 1152);
  EXPECT_EQ(at<std::uint32_t>(bytes, e + 20), 2u);
  EXPECT_EQ(at<std::uint32_t>(bytes, e + 24), 8u);
  // Each carried buffer is a 4-byte length and 8 bytes of data, which brings the file to 201 + 24
  // + 24 = 249 bytes. Comparing the total shows that nothing follows the last buffer.
  EXPECT_EQ(bytes.size(), e + 24 + 2 * (4 + 8));
  EXPECT_EQ(readFrameTable(bytes, kStamp), sampleRecord());
}

TEST(FrameTableFile, AnEmptyTableTakes129BytesPlusItsEntriesAndSelection) {
  codec::FrameTableRecord record;
  record.entries.resize(5);
  record.selection = {0, 1, 2};
  const std::string bytes = writeFrameTable(record, kStamp);
  // The 129 bytes are 36 up to the name, 44 up to the extradata, 41 up to the entries, and the
  // counts of selection and resume points at 4 each. Five entries and three selected indices make
  // it 306.
  EXPECT_EQ(bytes.size(), 129u + 33 * 5 + 4 * 3);
  EXPECT_EQ(readFrameTable(bytes, kStamp), record);

  // Empty name, extradata and carried buffers are written as zero lengths and must come back
  // equal, not be taken for a damaged file.
  codec::FrameTableRecord noVectors = sampleRecord();
  noVectors.stream.codecName.clear();
  noVectors.stream.extradata.clear();
  noVectors.resumePoints[1].carriedSamples.clear();
  EXPECT_EQ(readFrameTable(writeFrameTable(noVectors, kStamp), kStamp), noVectors);
}

TEST(FrameTableFile, RefusesAnythingButAWholeTableOfTheSameSource) {
  const std::string bytes = writeFrameTable(sampleRecord(), kStamp);
  EXPECT_FALSE(readFrameTable(bytes.substr(0, bytes.size() - 1), kStamp));
  // One byte too many is refused like one too few: the fields must use up the data exactly.
  EXPECT_FALSE(readFrameTable(bytes + '\0', kStamp));
  EXPECT_FALSE(readFrameTable(bytes.substr(0, 7), kStamp));
  std::string version2 = bytes;
  // The version starts at byte 8, right after the mark, and its low byte comes first.
  version2[8] = 2;
  EXPECT_FALSE(readFrameTable(version2, kStamp));
  EXPECT_FALSE(readFrameTable(bytes, core::FileStamp{kStamp.size + 1, kStamp.lastWriteTime, true}));
  EXPECT_FALSE(readFrameTable(bytes, core::FileStamp{kStamp.size, kStamp.lastWriteTime + 1, true}));
  // A count far beyond the bytes is refused before anything is allocated for it.
  std::string hugeCount = bytes;
  // Offset 123, the same place as c + 37 in the layout test.
  const std::size_t entryCount = 39 + 44 + 3 + 37;
  hugeCount.replace(entryCount, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_FALSE(readFrameTable(hugeCount, kStamp));
  std::string hugeName = bytes;
  hugeName.replace(32, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  EXPECT_FALSE(readFrameTable(hugeName, kStamp));
}

TEST(FrameTableFile, KeepsTheFirstOfTwoPointsForOneEntry) {
  std::string bytes = writeFrameTable(sampleRecord(), kStamp);
  codec::FrameTableRecord twice = sampleRecord();
  // Without carried buffers a point takes 4 + 4 + 8 + 4 = 20 bytes. It is the last thing in the
  // file, so its entry number is found 20 bytes before the end.
  twice.resumePoints[2] = codec::ResumePoint{{}, 9, 9};
  bytes = writeFrameTable(twice, kStamp);
  // Renumber the second point to the first one's entry.
  const std::size_t secondPoint = bytes.size() - 20;
  bytes[secondPoint] = 1;
  const auto read = readFrameTable(bytes, kStamp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->resumePoints.size(), 1u);
  // 2 is the first point's count; a reader that let the later point win would give 9.
  EXPECT_EQ(read->resumePoints.at(1).sampleCount, 2);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
