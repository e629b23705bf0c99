#pragma once
// The record that ends the journal of a rewrite in place (rewrite_journal.h). It says what the
// rewrite does (the file's size before and after, and where the journal's new bytes go: extents, in
// order, their bytes in the journal's data in the same order) and how to know the file it tears: a
// hash of each block (kBlockBytes) of the file as it was and as it will be, and of the whole file
// both ways. It names no file: the journal is found by the file's name (journal_places.h), and the
// hashes prove that the file at that name is the one its rewrite left. A journal is read back after a
// kill by whoever opens the file next, so its record is outside input: it is parsed strictly.
//
// Layout, little-endian: the extents (offset and length, 8 bytes each), the blocks' hashes (old then
// new, 8 bytes each), then a tail of the magic "TSORWJ4\n", the token that the file's attribute
// names the journal by (16 bytes), the old size, new size, extent count and block count (8 bytes
// each), the SHA-256 of the old file, of the new file and of the journal's data (32 bytes each), and
// the CRC-32 of every record byte before it (4 bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro::files {

using Sha256 = std::array<std::uint8_t, 32>;
using RewriteToken = std::array<std::uint8_t, 16>;

struct RewriteRecord {
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Extent&) const = default;
  };
  // The first 8 bytes of the SHA-256 of a block, as it was and as it will be (bytes past a size read
  // as zeros).
  struct BlockHashes {
    std::uint64_t old = 0;
    std::uint64_t renewed = 0;
    bool operator==(const BlockHashes&) const = default;
  };

  static constexpr std::uint64_t kBlockBytes = 4096;
  static constexpr std::size_t kTailBytes = 8 + 16 + 4 * 8 + 3 * 32 + 4;
  static constexpr std::size_t kExtentBytes = 16;
  static constexpr std::size_t kBlockHashBytes = 16;
  // More extents than an edit of a file's tags ever makes.
  static constexpr std::uint64_t kMaxExtents = std::uint64_t{1} << 16;
  // The blocks of a file of 64 GiB, far beyond any audio file's.
  static constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 24;

  RewriteToken token{};
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
  Sha256 oldFile{};
  Sha256 newFile{};
  Sha256 data{};
  std::vector<Extent> extents;
  std::vector<BlockHashes> blocks;

  bool operator==(const RewriteRecord&) const = default;

  // The extents' total length: the size of the journal's data.
  std::uint64_t dataLength() const noexcept;
  // How many blocks the larger of the two sizes takes.
  static std::uint64_t blockCountFor(std::uint64_t oldSize, std::uint64_t newSize) noexcept;
  // The record's bytes, to follow the data.
  std::vector<std::byte> encode() const;

  // How many bytes the record at the end of a journal of `journalSize` bytes takes, read from the
  // journal's last kTailBytes; none where they are no record's tail or the counts cannot fit.
  static std::optional<std::size_t> recordBytes(std::span<const std::byte> tail, std::uint64_t journalSize) noexcept;
  // The record from the journal's last recordBytes bytes; none for bytes that are no sound record of
  // a journal of `journalSize` bytes: another magic, a checksum that does not match, extents out of
  // order, overlapping, empty or past the new size, a block count that is not the sizes', or data
  // that does not fill the journal before the record.
  static std::optional<RewriteRecord> parse(std::span<const std::byte> bytes, std::uint64_t journalSize) noexcept;
};

}  // namespace tessaro::files
