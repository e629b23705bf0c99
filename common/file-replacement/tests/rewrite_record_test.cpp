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

// The refusal tests below start from this sound record, and several of them rely on its three
// extents, three blocks and new size of 9000, so a change here must keep those cases meaningful.
RewriteRecord sampleRecord() {
  RewriteRecord record;
  record.token = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  record.oldSize = 5000;
  record.newSize = 9000;
  // The three arrays get different bytes at different places, so that a mix-up between encode and
  // parse shows in the comparison.
  record.oldFile[0] = 0x11;
  record.newFile[31] = 0x22;
  record.data[7] = 0x33;
  // Pairs of offset and length, ascending and apart. The last ends at 1000 + 8000 = 9000, exactly
  // on the new size, so the limit itself must be accepted. The lengths add up to 8150 bytes of
  // data.
  record.extents = {{0, 100}, {200, 50}, {1000, 8000}};
  record.blocks = {{1, 2}, {3, 4}, {5, 6}};  // 9000 bytes: three blocks
  return record;
}

// The record as it ends a journal whose data it describes.
std::optional<RewriteRecord> parsedBack(const RewriteRecord& record) {
  const std::vector<std::byte> bytes = record.encode();
  // encode gives the record without the data that precedes it in a journal. parse learns of that
  // data only through the journal size, so no data has to be built here.
  return RewriteRecord::parse(bytes, record.dataLength() + bytes.size());
}

TEST(RewriteRecord, ARecordParsesBackWholeFromTheEndOfItsJournal) {
  for (const RewriteRecord& record : {sampleRecord(), RewriteRecord{}}) {
    const std::vector<std::byte> bytes = record.encode();
    const std::uint64_t journalSize = record.dataLength() + bytes.size();
    // The tail alone must yield the length of the whole record, tables included: a reader can then
    // fetch the last kTailBytes first and step back to where the record starts.
    EXPECT_EQ(RewriteRecord::recordBytes(std::span(bytes).last(RewriteRecord::kTailBytes), journalSize), bytes.size());
    EXPECT_EQ(parsedBack(record), record);
  }
  const std::vector<std::byte> bytes = sampleRecord().encode();
  // Pins the stored layout, which a round trip cannot do because encode and parse could change
  // together. The tail opens with eight magic bytes, and the token, here 1, 2 and so on, follows
  // at once.
  EXPECT_EQ(std::memcmp(std::span(bytes).last(RewriteRecord::kTailBytes).data(), "TSORWJ4\n\x01\x02", 10), 0);
}

// Records that a broken writer or a planted file could hold, each sealed with a sound checksum so
// that its content is what is refused.
TEST(RewriteRecord, RecordsThatDescribeNoSoundRewriteAreRefused) {
  struct Case {
    const char* what;
    std::function<void(RewriteRecord&)> change;
  };
  // The numbers isolate the rule under test. {200, 10} before {0, 10} is out of order but does not
  // overlap; {8990, 20} ends at 9010, past 9000; 10 + (UINT64_MAX - 5) wraps round to 4, which a
  // plain comparison of the end with the new size would let through.
  const Case cases[] = {
      {"extents out of order", [](RewriteRecord& r) { r.extents = {{200, 10}, {0, 10}}; }},
      {"overlapping extents", [](RewriteRecord& r) { r.extents = {{0, 300}, {200, 10}}; }},
      {"an empty extent", [](RewriteRecord& r) { r.extents = {{0, 10}, {50, 0}}; }},
      {"an extent past the new size", [](RewriteRecord& r) { r.extents = {{8990, 20}}; }},
      {"an extent whose end wraps", [](RewriteRecord& r) { r.extents = {{10, UINT64_MAX - 5}}; }},
      {"an old size past any file", [](RewriteRecord& r) { r.oldSize = UINT64_MAX; }},
      {"hashes short of the blocks", [](RewriteRecord& r) { r.blocks.pop_back(); }},
      {"hashes past the blocks", [](RewriteRecord& r) { r.blocks.push_back({}); }},
      {"blocks of a size that is not the record's", [](RewriteRecord& r) { r.newSize = 4096; r.extents = {{0, 4096}}; }},
  };
  for (const Case& c : cases) {
    RewriteRecord record = sampleRecord();
    c.change(record);
    // parsedBack encodes after the change and takes the journal size from the changed record too,
    // so the two still agree.
    EXPECT_FALSE(parsedBack(record)) << c.what;
  }
}

TEST(RewriteRecord, BytesThatAreNoSealedRecordOfTheirJournalAreRefused) {
  const RewriteRecord record = sampleRecord();
  const std::vector<std::byte> sealed = record.encode();
  const std::uint64_t journalSize = record.dataLength() + sealed.size();
  // The tables come first and the tail last, so offsets into the tail count from here.
  const std::size_t tailAt = sealed.size() - RewriteRecord::kTailBytes;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::byte>&, std::uint64_t&)> change;
  };
  // These changes come after sealing, so the checksum is not renewed. Three extents of 16 bytes
  // fill the first 48 bytes, which puts byte 3 * 16 + 5 among the block hashes. Some cases leave
  // the bytes alone and change only the journal size, which must equal data plus record exactly.
  const Case cases[] = {
      {"another magic", [&](std::vector<std::byte>& b, std::uint64_t&) { b[tailAt] ^= std::byte{1}; }},
      {"an older build's magic", [&](std::vector<std::byte>& b, std::uint64_t&) { b[tailAt + 6] = std::byte{'3'}; }},
      {"a changed extent", [](std::vector<std::byte>& b, std::uint64_t&) { b[3] ^= std::byte{0x10}; }},
      {"a changed block hash", [](std::vector<std::byte>& b, std::uint64_t&) { b[3 * 16 + 5] ^= std::byte{0x10}; }},
      {"a changed token", [&](std::vector<std::byte>& b, std::uint64_t&) { b[tailAt + 8] ^= std::byte{1}; }},
      {"a changed file hash", [&](std::vector<std::byte>& b, std::uint64_t&) { b[tailAt + 60] ^= std::byte{1}; }},
      {"a changed checksum", [](std::vector<std::byte>& b, std::uint64_t&) { b.back() ^= std::byte{0x80}; }},
      {"data shorter than its extents", [](std::vector<std::byte>&, std::uint64_t& size) { size -= 1; }},
      {"data longer than its extents", [](std::vector<std::byte>&, std::uint64_t& size) { size += 1; }},
      {"a journal shorter than its record", [](std::vector<std::byte>& b, std::uint64_t& size) { size = b.size() - 1; }},
      {"a record cut at its front", [](std::vector<std::byte>& b, std::uint64_t&) { b.erase(b.begin()); }},
      {"no tables before the tail", [&](std::vector<std::byte>& b, std::uint64_t&) { b.erase(b.begin(), b.begin() + tailAt); }},
      {"more extents than a record may hold", [&](std::vector<std::byte>& b, std::uint64_t&) { b[tailAt + 24 + 16 + 2] = std::byte{0x10}; }},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, since the changes would otherwise pile up.
    std::vector<std::byte> bytes = sealed;
    std::uint64_t size = journalSize;
    c.change(bytes, size);
    EXPECT_FALSE(RewriteRecord::parse(bytes, size)) << c.what;
  }
  // A tail alone tells the record's length only when it is a tail.
  std::vector<std::byte> tail(sealed.end() - RewriteRecord::kTailBytes, sealed.end());
  // Ten bytes still hold the whole magic, so it is the length that is refused here; the next check
  // has the full length and a wrong first byte.
  EXPECT_FALSE(RewriteRecord::recordBytes(std::span(tail).first(10), journalSize));
  tail[0] = std::byte{'X'};
  EXPECT_FALSE(RewriteRecord::recordBytes(tail, journalSize));
}

}  // namespace
