/*
 * Assembles byte strings for the tests by appending to one growing buffer. The integer writers
 * break a value down from wide to narrow until single bytes are pushed, and each writer returns
 * the same object so calls can be chained. Sections and whole files are built on these writers,
 * while hexOf turns the result into comparable text.
 */
#include "rekordbox-addon/tests/anlz_test_bytes.h"

namespace tessaro::exporter::rekordbox::testing {

TestBytes& TestBytes::u8(std::uint32_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
  return *this;
}

// The narrowing in u8 drops the higher bits, so nothing is masked here: u16(0x12345) appends 23
// 45.
TestBytes& TestBytes::u16(std::uint32_t value) { return u8(value >> 8).u8(value); }

TestBytes& TestBytes::u32(std::uint32_t value) { return u16(value >> 16).u16(value); }

TestBytes& TestBytes::u64(std::uint64_t value) {
  return u32(static_cast<std::uint32_t>(value >> 32)).u32(static_cast<std::uint32_t>(value));
}

TestBytes& TestBytes::text(std::string_view ascii) {
  bytes_.insert(bytes_.end(), ascii.begin(), ascii.end());
  return *this;
}

TestBytes& TestBytes::bytes(const Bytes& more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}

TestBytes& TestBytes::bytes(std::initializer_list<std::uint8_t> more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}

TestBytes& TestBytes::zeros(std::size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

// `body` starts with the header fields after the first 12 bytes, and lenHeader is written
// unchecked: 8 header bytes and 2 columns under lenHeader 20 give len_tag 22.
TestBytes& TestBytes::section(std::string_view code, std::uint32_t lenHeader, const Bytes& body) {
  return text(code).u32(lenHeader).u32(static_cast<std::uint32_t>(12 + body.size())).bytes(body);
}

Bytes rekordboxHeaderExtra() { return TestBytes().u32(1).u32(0x10000).u32(0x10000).u32(0); }

Bytes anlzFile(const Bytes& sections) {
  return TestBytes()
      .text("PMAI")
      .u32(28)
      .u32(static_cast<std::uint32_t>(28 + sections.size()))
      .bytes(rekordboxHeaderExtra())
      .bytes(sections);
}

std::string hexOf(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += (i % 16 == 0) ? '\n' : ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace tessaro::exporter::rekordbox::testing
