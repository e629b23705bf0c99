#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// A big-endian cursor over a section body. Reads never fail: a field that does not fit reads 0,
// and the cursor still moves past it.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t readU8();  // stays in place when the byte is missing
  std::uint16_t readU16();
  std::uint32_t readU32();
  std::uint64_t readU64();
  Bytes take(std::size_t count);  // what is there of the next `count` bytes
  void skip(std::size_t count);

  std::size_t position() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

 private:
  bool fits(std::size_t count) const { return count <= remaining(); }
  std::uint64_t readBigEndian(std::size_t width);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace tessaro::exporter::rekordbox
