#pragma once
// Pushes a file's written data to the device before a caller renames it into place, and the
// folder's entries after the rename, so that a power cut keeps what was reported written.
#include <cstdio>

namespace tessaro::platform::os {

// Flushes the stream's buffer and the file's data to the device (fflush, fsync). Returns false,
// with errno set, when either fails: the data may then not be on the device.
bool flushToDevice(std::FILE* file) noexcept;

// Flushes the open file's data to the device (fsync). Returns false, with errno set, when it fails.
bool flushToDevice(int fd) noexcept;

// Flushes the folder's entries (a rename into it, a new name) to the device (fsync on the folder).
// Returns false, with errno set, when the folder cannot be opened or flushed; a file system that
// cannot flush folders at all (EINVAL, ENOTSUP), and a folder that this process may not open for
// reading (EACCES), count as flushed: there is nothing it could do.
bool flushFolderToDevice(const char* folder) noexcept;

// The same for a folder open for reading.
bool flushFolderToDevice(int folder) noexcept;

}  // namespace tessaro::platform::os
