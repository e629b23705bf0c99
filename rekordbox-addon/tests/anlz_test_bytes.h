#pragma once
// Builds expected ANLZ bytes field by field, big-endian, straight from the file layouts.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox::testing {

class TestBytes {
 public:
  TestBytes& u8(std::uint32_t value);
  TestBytes& u16(std::uint32_t value);
  TestBytes& u32(std::uint32_t value);
  TestBytes& u64(std::uint64_t value);
  TestBytes& text(std::string_view ascii);  // the characters as bytes, no terminator
  TestBytes& bytes(const Bytes& more);
  TestBytes& bytes(std::initializer_list<std::uint8_t> more);
  TestBytes& zeros(std::size_t count);
  // A section: code, header length, len_tag = 12 + size of `body`, then the body.
  TestBytes& section(std::string_view code, std::uint32_t lenHeader, const Bytes& body);

  std::size_t size() const { return bytes_.size(); }
  const Bytes& get() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The 16 header bytes rekordbox writes after "PMAI", header length and file length.
Bytes rekordboxHeaderExtra();

// A whole file: the 28-byte rekordbox header and the given sections, len_file computed.
Bytes anlzFile(const Bytes& sections);

std::string hexOf(const Bytes& bytes);

}  // namespace tessaro::exporter::rekordbox::testing
