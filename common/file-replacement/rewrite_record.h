#pragma once
// The record that ends the journal of a rewrite in place: which file the journal rewrites, its
// size before and after, where the new bytes go (extents, in order; the journal's data holds their
// bytes in the same order), the checksum of the file's old bytes in each piece of those extents (so
// that the journal is written only into the file as its rewrite left it, its pieces old or new, and
// never over another content that came later) and checksums of the data and of the record itself.
// A journal is read back after a kill by whoever opens the file next, so its record is outside
// input: it is parsed strictly, and names no path. It names the file by its file system's identity,
// inode and birth time, which stay the file's under any device number and mount point; a record of an
// older build ("TSORWJ2\n") named the file's device number in the place of the file system's.
//
// The pieces: each extent's part within the old size, cut where the file's pages (kPageBytes) meet,
// in order. A kill tears a write into a file only where its pages meet, so that a piece holds its old
// bytes or its new ones.
//
// Layout, little-endian: the extents (offset and length, 8 bytes each), the pieces' CRC-32s (4 bytes
// each), then a 72-byte tail of the magic "TSORWJ3\n", the file system's identity (0 where unknown),
// inode, birth time (nanoseconds since 1970, 0 where unknown), old size, new size, piece count and
// extent count (8 bytes each), the data's CRC-32 and the CRC-32 of every record byte before it (4
// bytes each).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro::files {

struct RewriteRecord {
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Extent&) const = default;
  };

  static constexpr std::size_t kTailBytes = 72;
  static constexpr std::size_t kExtentBytes = 16;
  static constexpr std::size_t kPieceBytes = 4;
  static constexpr std::uint64_t kPageBytes = 4096;
  // More extents than an edit of a file's tags ever makes.
  static constexpr std::uint64_t kMaxExtents = std::uint64_t{1} << 16;
  // The pieces of a rewrite of 64 GiB of old bytes, far beyond any audio file's.
  static constexpr std::uint64_t kMaxPieces = std::uint64_t{1} << 24;
  static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 62;

  // What `volume` names: the file system's identity (fileSystemOf, journal_places.h), or in an older
  // build's record the device number the file had.
  enum class Volume : std::uint8_t { fileSystem, device };

  Volume volumeKind = Volume::fileSystem;
  std::uint64_t volume = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
  std::uint32_t dataCrc = 0;
  std::vector<Extent> extents;
  std::vector<std::uint32_t> pieceCrcs;  // of the old bytes of each piece

  bool operator==(const RewriteRecord&) const = default;

  // The extents' total length: the size of the journal's data.
  std::uint64_t dataLength() const noexcept;
  // How many pieces the extents have within the old size (the count of pieceCrcs).
  std::uint64_t pieceCount() const noexcept;
  // The record's bytes, to follow the data.
  std::vector<std::byte> encode() const;

  // How many bytes the record at the end of a journal of `journalSize` bytes takes, read from the
  // journal's last kTailBytes; none where they are no record's tail or the count cannot fit.
  static std::optional<std::size_t> recordBytes(std::span<const std::byte> tail, std::uint64_t journalSize) noexcept;
  // The record from the journal's last recordBytes bytes; none for bytes that are no sound record
  // of a journal of `journalSize` bytes: another magic, a checksum that does not match, extents out
  // of order, overlapping, empty or past the new size, sizes past kMaxFileBytes, a piece count that
  // is not the extents', or data that does not fill the journal before the record.
  static std::optional<RewriteRecord> parse(std::span<const std::byte> bytes, std::uint64_t journalSize) noexcept;
};

// Calls `piece` with the start and end of each piece of the run [at, end) of an extent: cut where
// pages meet and at the old size; `old` for the pieces before it.
template <typename Piece>
void forEachPiece(std::uint64_t at, std::uint64_t end, std::uint64_t oldSize, Piece&& piece) {
  while (at < end) {
    std::uint64_t next = std::min(end, (at / RewriteRecord::kPageBytes + 1) * RewriteRecord::kPageBytes);
    if (at < oldSize) next = std::min(next, oldSize);
    piece(at, next, at < oldSize);
    at = next;
  }
}

// The CRC-32 (zlib's) of the bytes, continuing `crc`.
std::uint32_t crc32Of(std::span<const std::byte> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace tessaro::files
