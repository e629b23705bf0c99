/*
 * Turns a RewriteRecord into the bytes that end a journal, and back. The writer puts the variable
 * part first and a tail of fixed size last, so a reader can start from the journal's end:
 * recordBytes learns the record's length from the tail, and parse then takes exactly that many
 * bytes and checks them before it returns a record. Both directions rest on the same tail offsets
 * and little-endian helpers, so a change of layout has to reach encode, recordBytes and parse
 * together.
 */
#include "common/file-replacement/rewrite_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tessaro::files {
namespace {

constexpr std::string_view kMagic = "TSORWJ4\n";
static_assert(kMagic.size() == 8);
// Offsets within the tail: token at 8, sizes at 24, hashes at 56, checksum at 152, which makes 156
// bytes. The assertion below stops the build when these and the header's kTailBytes drift apart.
constexpr std::size_t kTokenAt = 8;
constexpr std::size_t kSizesAt = kTokenAt + 16;
constexpr std::size_t kHashesAt = kSizesAt + 4 * 8;
constexpr std::size_t kCrcAt = kHashesAt + 3 * 32;
static_assert(RewriteRecord::kTailBytes == kCrcAt + 4);

// Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes becomes 0x34, 0x12.
void put(std::vector<std::byte>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

template <std::size_t N>
void putBytes(std::vector<std::byte>& out, const std::array<std::uint8_t, N>& bytes) {
  for (const std::uint8_t byte : bytes) out.push_back(static_cast<std::byte>(byte));
}

// The callers' length checks must already cover at + count. Each byte is widened to 64 bits before
// its shift, which reaches 56.
std::uint64_t take(std::span<const std::byte> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

template <std::size_t N>
std::array<std::uint8_t, N> takeBytes(std::span<const std::byte> bytes, std::size_t at) {
  std::array<std::uint8_t, N> value{};
  std::memcpy(value.data(), bytes.data() + at, N);
  return value;
}

std::uint32_t crc32Of(std::span<const std::byte> bytes) {
  // A record is far below zlib's 32-bit count.
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::uint64_t RewriteRecord::dataLength() const noexcept {
  std::uint64_t total = 0;
  for (const Extent& extent : extents) total += extent.length;
  return total;
}

std::uint64_t RewriteRecord::blockCountFor(std::uint64_t oldSize, std::uint64_t newSize) noexcept {
  const std::uint64_t size = std::max(oldSize, newSize);
  // Rounded up without adding to the size, which could wrap: 4096 gives 1 block, 4097 gives 2, 0
  // gives none.
  return size / kBlockBytes + (size % kBlockBytes != 0 ? 1 : 0);
}

std::vector<std::byte> RewriteRecord::encode() const {
  std::vector<std::byte> out;
  out.reserve(extents.size() * kExtentBytes + blocks.size() * kBlockHashBytes + kTailBytes);
  for (const Extent& extent : extents) {
    put(out, extent.offset, 8);
    put(out, extent.length, 8);
  }
  for (const BlockHashes& block : blocks) {
    put(out, block.old, 8);
    put(out, block.renewed, 8);
  }
  for (const char c : kMagic) out.push_back(static_cast<std::byte>(c));
  putBytes(out, token);
  for (const std::uint64_t field : {oldSize, newSize, std::uint64_t(extents.size()), std::uint64_t(blocks.size())}) put(out, field, 8);
  putBytes(out, oldFile);
  putBytes(out, newFile);
  putBytes(out, data);
  // The checksum is computed before put appends it, so it covers everything but itself.
  put(out, crc32Of(out), 4);
  return out;
}

std::optional<std::size_t> RewriteRecord::recordBytes(std::span<const std::byte> tail, std::uint64_t journalSize) noexcept {
  if (tail.size() != kTailBytes || journalSize < kTailBytes) return std::nullopt;
  if (std::memcmp(tail.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  const std::uint64_t count = take(tail, kSizesAt + 16, 8);
  const std::uint64_t blocks = take(tail, kSizesAt + 24, 8);
  // Checked before the multiplication: at these limits the length stays below 258 MiB, so it
  // cannot wrap.
  if (count > kMaxExtents || blocks > kMaxBlocks) return std::nullopt;
  const std::uint64_t length = count * kExtentBytes + blocks * kBlockHashBytes + kTailBytes;
  if (length > journalSize) return std::nullopt;
  return static_cast<std::size_t>(length);
}

std::optional<RewriteRecord> RewriteRecord::parse(std::span<const std::byte> bytes, std::uint64_t journalSize) noexcept {
  if (bytes.size() < kTailBytes || bytes.size() > journalSize) return std::nullopt;
  const std::span<const std::byte> tail = bytes.last(kTailBytes);
  const std::optional<std::size_t> expected = recordBytes(tail, journalSize);
  // Ties the counts to the bytes at hand, which keeps the reads in both loops within the span: 2
  // extents and 3 blocks need 32 + 48 + 156 = 236 bytes.
  if (!expected || *expected != bytes.size()) return std::nullopt;
  if (take(tail, kCrcAt, 4) != crc32Of(bytes.first(bytes.size() - 4))) return std::nullopt;

  RewriteRecord record;
  record.token = takeBytes<16>(tail, kTokenAt);
  record.oldSize = take(tail, kSizesAt, 8);
  record.newSize = take(tail, kSizesAt + 8, 8);
  const std::size_t count = static_cast<std::size_t>(take(tail, kSizesAt + 16, 8));
  const std::uint64_t blocks = take(tail, kSizesAt + 24, 8);
  record.oldFile = takeBytes<32>(tail, kHashesAt);
  record.newFile = takeBytes<32>(tail, kHashesAt + 32);
  record.data = takeBytes<32>(tail, kHashesAt + 64);
  // The sizes are bounded by the block count, which keeps the sums below from wrapping.
  if (std::max(record.oldSize, record.newSize) > kMaxBlocks * kBlockBytes ||
      blocks != blockCountFor(record.oldSize, record.newSize)) {
    return std::nullopt;
  }
  // An exception leaving this noexcept function would end the process. With the room reserved
  // here, the loops' push_back calls allocate nothing.
  try {
    record.extents.reserve(count);
    record.blocks.reserve(static_cast<std::size_t>(blocks));
  } catch (...) {
    return std::nullopt;
  }
  // Where the previous extent stopped: after one of 100 bytes at 0, an extent at 50 is refused,
  // while one at 100 passes.
  std::uint64_t end = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Extent extent{take(bytes, i * kExtentBytes, 8), take(bytes, i * kExtentBytes + 8, 8)};
    // In order, apart, not empty and within the new size.
    if (extent.length == 0 || extent.offset < end || extent.offset > record.newSize ||
        extent.length > record.newSize - extent.offset) {
      return std::nullopt;
    }
    end = extent.offset + extent.length;
    total += extent.length;
    record.extents.push_back(extent);
  }
  // Data and record must make up the whole journal: 1236 bytes with a 236-byte record need extents
  // that total 1000.
  if (total != journalSize - bytes.size()) return std::nullopt;
  const std::size_t hashesAt = count * kExtentBytes;
  for (std::size_t i = 0; i < blocks; ++i) {
    record.blocks.push_back({take(bytes, hashesAt + i * kBlockHashBytes, 8), take(bytes, hashesAt + i * kBlockHashBytes + 8, 8)});
  }
  return record;
}

}  // namespace tessaro::files
