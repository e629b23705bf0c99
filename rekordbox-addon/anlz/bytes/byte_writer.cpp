/*
 * Appends numbers to the caller's vector with the most significant byte first, and can rewrite a
 * 32-bit field already there.
 */
#include "rekordbox-addon/anlz/bytes/byte_writer.h"

namespace tessaro::exporter::rekordbox {

void ByteWriter::putU16(std::uint16_t value) {
  out_.push_back(static_cast<std::uint8_t>(value >> 8));
  out_.push_back(static_cast<std::uint8_t>(value));
}

void ByteWriter::putU32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void ByteWriter::putU64(std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void ByteWriter::putFourcc(std::string_view code) {
  for (std::size_t i = 0; i < 4; ++i) out_.push_back(i < code.size() ? static_cast<std::uint8_t>(code[i]) : 0);
}

// The four bytes must already exist, since this neither checks the offset nor grows the vector.
void ByteWriter::patchU32(std::size_t offset, std::uint32_t value) {
  // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
  for (std::size_t i = 0; i < 4; ++i) out_[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace tessaro::exporter::rekordbox
