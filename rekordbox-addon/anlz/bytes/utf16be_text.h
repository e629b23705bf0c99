#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// Texts are UTF-16BE in the file and UTF-8 in memory. Both conversions are lenient: zero units
// vanish on reading, and bytes that cannot start a UTF-8 sequence are skipped on writing.
std::string utf16beToUtf8(std::span<const std::uint8_t> bytes);
Bytes utf8ToUtf16be(std::string_view text);

}  // namespace tessaro::exporter::rekordbox
