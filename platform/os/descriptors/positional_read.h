#pragma once
// Reading a file at an offset without moving its file position (ReadFile with an OVERLAPPED
// offset), so several threads can read one descriptor, and the file's size (GetFileSizeEx).
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaro::platform::os {

// Reads up to the buffer's size at `offset`; returns the bytes read, 0 at or past the end.
// Throws std::system_error ("pread failed").
std::size_t readAt(int fd, std::uint64_t offset, std::span<std::byte> buffer);

// Throws std::system_error ("fstat failed").
std::uint64_t fileSize(int fd);

}  // namespace tessaro::platform::os
