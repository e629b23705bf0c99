/*
 * Opens a C stream for a path that first has to pass as well-formed UTF-8; a rejected path gives
 * null, just as a failed fopen does.
 */
#include "rekordbox-addon/files/open_file.h"

#include <cstdint>
#include <string_view>

namespace tessaro::exporter::rekordbox {
namespace {

bool isStrictUtf8(std::string_view text) {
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
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs it. C0 AF decodes to 0x2F,
    // below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::FILE* openFile(const std::string& path, const char* mode) {
  // An embedded NUL would cut the path short at c_str() and open another file.
  if (path.empty() || path.find('\0') != std::string::npos || !isStrictUtf8(path)) return nullptr;
  // "e" asks for close-on-exec, so no child process inherits the descriptor.
  const std::string withCloseOnExec = std::string(mode) + "e";
  // The caller owns the stream and closes it.
  return std::fopen(path.c_str(), withCloseOnExec.c_str());
}

}  // namespace tessaro::exporter::rekordbox
