#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// Appends big-endian fields to a byte vector that the caller owns.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  void putU8(std::uint8_t value) { out_.push_back(value); }
  void putU16(std::uint16_t value);
  void putU32(std::uint32_t value);
  void putU64(std::uint64_t value);
  void putBytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void putZeros(std::size_t count) { out_.insert(out_.end(), count, 0); }
  // Exactly four bytes: the text's first four, zero for each one it lacks.
  void putFourcc(std::string_view code);

  std::size_t size() const { return out_.size(); }
  // Overwrites a 32-bit field written earlier (lengths known only once a body is complete).
  void patchU32(std::size_t offset, std::uint32_t value);

 private:
  Bytes& out_;
};

}  // namespace tessaro::exporter::rekordbox
