#pragma once
#include <cstdint>
#include <string>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// Files larger than this are refused rather than read: the reader's byte count is signed 32-bit.
inline constexpr std::int64_t kMaxReadableFileBytes = 0x7FFFFFFF;

// Reads the whole file at the UTF-8 path. Throws FileAccessError "cannot open <path>",
// "<path> is not a file", "cannot read <path>", "<path> is too large to read",
// "short read from <path>" or "<path> changed while it was read".
Bytes readWholeFile(const std::string& path);

}  // namespace tessaro::exporter::rekordbox
