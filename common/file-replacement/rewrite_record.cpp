#include "common/file-replacement/rewrite_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace tessaro::files {
namespace {

constexpr std::string_view kMagic = "TSORWJ3\n";
constexpr std::string_view kDeviceMagic = "TSORWJ2\n";
static_assert(kMagic.size() == 8 && kDeviceMagic.size() == 8);
// The tail: magic, seven 8-byte fields, two CRCs.
static_assert(RewriteRecord::kTailBytes == 8 + 7 * 8 + 2 * 4);
constexpr std::size_t kPiecesAt = 8 + 5 * 8;
constexpr std::size_t kExtentsAt = kPiecesAt + 8;

void put(std::vector<std::byte>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

std::uint64_t take(std::span<const std::byte> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::uint32_t crc32Of(std::span<const std::byte> bytes, std::uint32_t crc) noexcept {
  uLong value = crc;
  // zlib counts in 32 bits.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - at);
    value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(length));
  }
  return static_cast<std::uint32_t>(value);
}

std::uint64_t RewriteRecord::dataLength() const noexcept {
  std::uint64_t total = 0;
  for (const Extent& extent : extents) total += extent.length;
  return total;
}

std::uint64_t RewriteRecord::pieceCount() const noexcept {
  std::uint64_t count = 0;
  for (const Extent& extent : extents) {
    const std::uint64_t end = std::min(extent.offset + extent.length, oldSize);
    if (extent.offset < end) count += (end - 1) / kPageBytes - extent.offset / kPageBytes + 1;
  }
  return count;
}

std::vector<std::byte> RewriteRecord::encode() const {
  std::vector<std::byte> out;
  out.reserve(extents.size() * kExtentBytes + pieceCrcs.size() * kPieceBytes + kTailBytes);
  for (const Extent& extent : extents) {
    put(out, extent.offset, 8);
    put(out, extent.length, 8);
  }
  for (const std::uint32_t crc : pieceCrcs) put(out, crc, 4);
  for (const char c : volumeKind == Volume::device ? kDeviceMagic : kMagic) out.push_back(static_cast<std::byte>(c));
  for (const std::uint64_t field :
       {volume, inode, birth, oldSize, newSize, std::uint64_t(pieceCrcs.size()), std::uint64_t(extents.size())}) {
    put(out, field, 8);
  }
  put(out, dataCrc, 4);
  put(out, crc32Of(out), 4);
  return out;
}

std::optional<std::size_t> RewriteRecord::recordBytes(std::span<const std::byte> tail, std::uint64_t journalSize) noexcept {
  if (tail.size() != kTailBytes || journalSize < kTailBytes) return std::nullopt;
  if (std::memcmp(tail.data(), kMagic.data(), kMagic.size()) != 0 &&
      std::memcmp(tail.data(), kDeviceMagic.data(), kDeviceMagic.size()) != 0) {
    return std::nullopt;
  }
  const std::uint64_t pieces = take(tail, kPiecesAt, 8);
  const std::uint64_t count = take(tail, kExtentsAt, 8);
  if (count > kMaxExtents || pieces > kMaxPieces) return std::nullopt;
  const std::uint64_t length = count * kExtentBytes + pieces * kPieceBytes + kTailBytes;
  if (length > journalSize) return std::nullopt;
  return static_cast<std::size_t>(length);
}

std::optional<RewriteRecord> RewriteRecord::parse(std::span<const std::byte> bytes, std::uint64_t journalSize) noexcept {
  if (bytes.size() < kTailBytes || bytes.size() > journalSize) return std::nullopt;
  const std::span<const std::byte> tail = bytes.last(kTailBytes);
  const std::optional<std::size_t> expected = recordBytes(tail, journalSize);
  if (!expected || *expected != bytes.size()) return std::nullopt;
  if (take(tail, kTailBytes - 4, 4) != crc32Of(bytes.first(bytes.size() - 4))) return std::nullopt;

  RewriteRecord record;
  record.volumeKind = std::memcmp(tail.data(), kMagic.data(), kMagic.size()) == 0 ? Volume::fileSystem : Volume::device;
  record.volume = take(tail, 8, 8);
  record.inode = take(tail, 16, 8);
  record.birth = take(tail, 24, 8);
  record.oldSize = take(tail, 32, 8);
  record.newSize = take(tail, 40, 8);
  record.dataCrc = static_cast<std::uint32_t>(take(tail, kTailBytes - 8, 4));
  if (record.oldSize > kMaxFileBytes || record.newSize > kMaxFileBytes) return std::nullopt;
  const std::size_t pieces = static_cast<std::size_t>(take(tail, kPiecesAt, 8));
  const std::size_t count = static_cast<std::size_t>(take(tail, kExtentsAt, 8));
  try {
    record.extents.reserve(count);
    record.pieceCrcs.reserve(pieces);
  } catch (...) {
    return std::nullopt;
  }
  std::uint64_t end = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Extent extent{take(bytes, i * kExtentBytes, 8), take(bytes, i * kExtentBytes + 8, 8)};
    // In order, apart, not empty and within the new size (which also keeps the sums from wrapping).
    if (extent.length == 0 || extent.offset < end || extent.offset > record.newSize ||
        extent.length > record.newSize - extent.offset) {
      return std::nullopt;
    }
    end = extent.offset + extent.length;
    total += extent.length;
    record.extents.push_back(extent);
  }
  if (total != journalSize - bytes.size() || record.pieceCount() != pieces) return std::nullopt;
  for (std::size_t i = 0; i < pieces; ++i) {
    record.pieceCrcs.push_back(static_cast<std::uint32_t>(take(bytes, count * kExtentBytes + i * kPieceBytes, 4)));
  }
  return record;
}

}  // namespace tessaro::files
