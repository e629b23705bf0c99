#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaro::exporter::rekordbox {

// The bytes of a file as the MPEG scanners read them: every byte at a position outside the data
// reads as 0, so that no scan needs its own bounds checks.
class MpegBytes {
 public:
  MpegBytes(const std::uint8_t* data, std::int64_t length) noexcept
      : data_(data), length_(data == nullptr || length < 0 ? 0 : length) {}

  std::int64_t length() const noexcept { return length_; }

  std::uint8_t at(std::int64_t position) const noexcept {
    return position >= 0 && position < length_ ? data_[position] : 0;
  }
  std::uint32_t bigEndian16(std::int64_t position) const noexcept {
    return std::uint32_t{at(position)} << 8 | at(position + 1);
  }
  std::uint32_t bigEndian24(std::int64_t position) const noexcept {
    return bigEndian16(position) << 8 | at(position + 2);
  }
  // "The word at a position".
  std::uint32_t bigEndian32(std::int64_t position) const noexcept {
    return bigEndian24(position) << 8 | at(position + 3);
  }

  // The letters stand at the position, all of them inside the data.
  bool hasTag(std::int64_t position, std::string_view letters) const noexcept {
    if (position < 0 || position > length_ - static_cast<std::int64_t>(letters.size())) return false;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (data_[position + static_cast<std::int64_t>(i)] != static_cast<std::uint8_t>(letters[i])) return false;
    }
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::int64_t length_;
};

// Bits of a byte span, most significant first; a bit whose byte lies outside the data or not below
// the limit reads as 0.
class BitReader {
 public:
  BitReader(const MpegBytes& bytes, std::int64_t bitPosition, std::int64_t byteLimit) noexcept
      : bytes_(bytes), position_(bitPosition), limit_(byteLimit) {}

  std::uint32_t read(int count) noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::int64_t byte = position_ >> 3;
      const int bit = byte < limit_ ? (bytes_.at(byte) >> (7 - (position_ & 7))) & 1 : 0;
      value = value << 1 | static_cast<std::uint32_t>(bit);
      ++position_;
    }
    return value;
  }
  void skip(int count) noexcept { position_ += count; }

 private:
  const MpegBytes& bytes_;
  std::int64_t position_;
  std::int64_t limit_;
};

}  // namespace tessaro::exporter::rekordbox
