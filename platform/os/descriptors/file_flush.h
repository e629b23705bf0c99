#pragma once
// Pushes a file's written data to the device before a caller renames it into place.
#include <cstdio>

namespace tessaro::platform::os {

// Flushes the stream's buffer and the file's data to the device (fflush, fsync). Returns false,
// with errno set, when either fails: the data may then not be on the device.
bool flushToDevice(std::FILE* file) noexcept;

}  // namespace tessaro::platform::os
