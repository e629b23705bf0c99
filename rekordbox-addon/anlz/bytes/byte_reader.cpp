/*
 * Reads big-endian fields through one moving position that may run past the end of the bytes, from
 * where number reads give 0 and take gives nothing.
 */
#include "rekordbox-addon/anlz/bytes/byte_reader.h"

#include <algorithm>
#include <limits>

namespace tessaro::exporter::rekordbox {

std::uint8_t ByteReader::readU8() {
  if (!fits(1)) return 0;
  return bytes_[pos_++];
}

// A field that fits only in part reads 0 as a whole: with one byte left, readU16 gives 0 and still
// moves by two.
std::uint64_t ByteReader::readBigEndian(std::size_t width) {
  std::uint64_t value = 0;
  if (fits(width)) {
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[pos_ + i];
  }
  skip(width);
  return value;
}

std::uint16_t ByteReader::readU16() { return static_cast<std::uint16_t>(readBigEndian(2)); }
std::uint32_t ByteReader::readU32() { return static_cast<std::uint32_t>(readBigEndian(4)); }
std::uint64_t ByteReader::readU64() { return readBigEndian(8); }

Bytes ByteReader::take(std::size_t count) {
  const std::size_t available = std::min(remaining(), count);
  // Both ends are clamped because the position may already lie past the last byte.
  Bytes taken(bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, bytes_.size())),
              bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, bytes_.size()) + available));
  skip(count);
  return taken;
}

void ByteReader::skip(std::size_t count) {
  // A huge count stops at the largest position instead of wrapping round to the start.
  const std::size_t headroom = std::numeric_limits<std::size_t>::max() - pos_;
  pos_ += std::min(count, headroom);
}

}  // namespace tessaro::exporter::rekordbox
