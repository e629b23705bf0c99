/*
 * Converts text between big-endian UTF-16 bytes and UTF-8, one code point at a time and without
 * reporting bad input.
 */
#include "rekordbox-addon/anlz/bytes/utf16be_text.h"

#include "common/utf8/append_utf8.h"

namespace tessaro::exporter::rekordbox {
namespace {


// Stores the low 16 bits only, so a code point above 0xFFFF must be split into two units first.
void appendUnit(Bytes& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
  out.push_back(static_cast<std::uint8_t>(unit));
}

}  // namespace

std::string utf16beToUtf8(std::span<const std::uint8_t> bytes) {
  std::string text;
  // The division drops an odd last byte.
  const std::size_t units = bytes.size() / 2;
  text.reserve(units);
  auto unitAt = [&](std::size_t i) -> std::uint32_t { return (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]; };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t unit = unitAt(i);
    // Skips rather than stops, so text behind a zero unit is kept.
    if (unit == 0) continue;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Units D83C DFB5 give 0x10000 + 0x3C * 0x400 + 0x3B5 = 0x1F3B5; the extra step of i then
        // passes over the low half.
        tessaro::utf8::append(text, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    tessaro::utf8::append(text, unit);
  }
  return text;
}

Bytes utf8ToUtf16be(std::string_view text) {
  Bytes out;
  // An upper bound: one to three input bytes give one unit, four give at most two.
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      ++i;  // a continuation byte or an invalid lead gives no output
      continue;
    }
    std::size_t next = i + 1;
    for (; next < i + length && next < text.size(); ++next) {
      codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(text[next]) & 0x3F);
    }
    i = next;
    if (codePoint < 0x10000) {
      appendUnit(out, codePoint);
    } else {
      const std::uint32_t offset = codePoint - 0x10000;
      appendUnit(out, 0xD800 + (offset >> 10));
      // The low ten bits of codePoint equal those of offset, because 0x10000 is a multiple of
      // 0x400.
      appendUnit(out, 0xDC00 + (codePoint & 0x3FF));
    }
  }
  return out;
}

}  // namespace tessaro::exporter::rekordbox
