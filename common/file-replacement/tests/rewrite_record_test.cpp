// The record that ends a rewrite's journal, which the next open of the file reads back: what a
// writer seals parses back whole, and bytes that are no sound record of the journal they end are
// refused, whatever they hold.
#include "common/file-replacement/rewrite_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using tessaro::files::RewriteRecord;

RewriteRecord sampleRecord() {
  RewriteRecord record;
  record.volume = 0x6d2c9e10a4b3f857u;
  record.inode = 0x1234567;
  record.birth = 1700000000123456789u;
  record.oldSize = 5000;
  record.newSize = 9000;
  record.dataCrc = 0xA5A55A5A;
  record.extents = {{0, 100}, {200, 50}, {1000, 8000}};
  // [0, 100), [200, 250), [1000, 4096) and [4096, 5000): the extents' pieces within the old size.
  record.pieceCrcs = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  return record;
}

// The record as it ends a journal whose data it describes.
std::optional<RewriteRecord> parsedBack(const RewriteRecord& record) {
  const std::vector<std::byte> bytes = record.encode();
  return RewriteRecord::parse(bytes, record.dataLength() + bytes.size());
}

// This build's record, and an older build's, which named the file's device in the place of its file
// system.
TEST(RewriteRecord, ARecordParsesBackWholeFromTheEndOfItsJournal) {
  RewriteRecord older = sampleRecord();
  older.volumeKind = RewriteRecord::Volume::device;
  older.volume = 0x803;
  for (RewriteRecord record : {sampleRecord(), RewriteRecord{}, older}) {
    const std::vector<std::byte> bytes = record.encode();
    const std::uint64_t journalSize = record.dataLength() + bytes.size();
    EXPECT_EQ(RewriteRecord::recordBytes(std::span(bytes).last(RewriteRecord::kTailBytes), journalSize), bytes.size());
    EXPECT_EQ(parsedBack(record), record);
  }
  // An older build's tail: its magic, then the device.
  const std::vector<std::byte> bytes = older.encode();
  const std::span<const std::byte> tail = std::span(bytes).last(RewriteRecord::kTailBytes);
  EXPECT_EQ(std::memcmp(tail.data(), "TSORWJ2\n\x03\x08\0\0\0\0\0\0", 16), 0);
}

// Records that a broken writer or a planted file could hold, each sealed with a sound checksum so
// that its content is what is refused.
TEST(RewriteRecord, RecordsThatDescribeNoSoundRewriteAreRefused) {
  struct Case {
    const char* what;
    std::function<void(RewriteRecord&)> change;
  };
  const Case cases[] = {
      {"extents out of order", [](RewriteRecord& r) { r.extents = {{200, 10}, {0, 10}}; }},
      {"overlapping extents", [](RewriteRecord& r) { r.extents = {{0, 300}, {200, 10}}; }},
      {"an empty extent", [](RewriteRecord& r) { r.extents = {{0, 10}, {50, 0}}; }},
      {"an extent past the new size", [](RewriteRecord& r) { r.extents = {{8990, 20}}; }},
      {"an extent whose end wraps", [](RewriteRecord& r) { r.extents = {{10, UINT64_MAX - 5}}; }},
      {"a new size past any file", [](RewriteRecord& r) { r.newSize = RewriteRecord::kMaxFileBytes + 1; }},
      {"an old size past any file", [](RewriteRecord& r) { r.oldSize = UINT64_MAX; }},
      {"a checksum short of the pieces", [](RewriteRecord& r) { r.pieceCrcs.pop_back(); }},
      {"a checksum past the pieces", [](RewriteRecord& r) { r.pieceCrcs.push_back(0); }},
      {"pieces of an old size that is not the record's", [](RewriteRecord& r) { r.oldSize = 4096; }},
  };
  for (const Case& c : cases) {
    RewriteRecord record = sampleRecord();
    c.change(record);
    EXPECT_FALSE(parsedBack(record)) << c.what;
  }
}

TEST(RewriteRecord, BytesThatAreNoSealedRecordOfTheirJournalAreRefused) {
  const RewriteRecord record = sampleRecord();
  const std::vector<std::byte> sealed = record.encode();
  const std::uint64_t journalSize = record.dataLength() + sealed.size();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::byte>&, std::uint64_t&)> change;
  };
  const Case cases[] = {
      {"another magic", [](std::vector<std::byte>& b, std::uint64_t&) { b[b.size() - RewriteRecord::kTailBytes] ^= std::byte{1}; }},
      {"a changed extent", [](std::vector<std::byte>& b, std::uint64_t&) { b[3] ^= std::byte{0x10}; }},
      {"a changed inode", [](std::vector<std::byte>& b, std::uint64_t&) { b[b.size() - RewriteRecord::kTailBytes + 16] ^= std::byte{1}; }},
      {"a changed checksum", [](std::vector<std::byte>& b, std::uint64_t&) { b.back() ^= std::byte{0x80}; }},
      {"data shorter than its extents", [](std::vector<std::byte>&, std::uint64_t& size) { size -= 1; }},
      {"data longer than its extents", [](std::vector<std::byte>&, std::uint64_t& size) { size += 1; }},
      {"a journal shorter than its record", [](std::vector<std::byte>& b, std::uint64_t& size) { size = b.size() - 1; }},
      {"a record cut at its front", [](std::vector<std::byte>& b, std::uint64_t&) { b.erase(b.begin()); }},
      {"no extent table before the tail",
       [](std::vector<std::byte>& b, std::uint64_t&) { b.erase(b.begin(), b.end() - RewriteRecord::kTailBytes); }},
      {"more extents than a record may hold",
       [](std::vector<std::byte>& b, std::uint64_t&) { b[b.size() - 16 + 2] = std::byte{0x10}; }},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> bytes = sealed;
    std::uint64_t size = journalSize;
    c.change(bytes, size);
    EXPECT_FALSE(RewriteRecord::parse(bytes, size)) << c.what;
  }
  // A tail alone tells the record's length only when it is a tail.
  std::vector<std::byte> tail(sealed.end() - RewriteRecord::kTailBytes, sealed.end());
  EXPECT_FALSE(RewriteRecord::recordBytes(std::span(tail).first(10), journalSize));
  tail[0] = std::byte{'X'};
  EXPECT_FALSE(RewriteRecord::recordBytes(tail, journalSize));
}

}  // namespace
