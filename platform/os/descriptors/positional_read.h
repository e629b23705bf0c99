#pragma once
// Reading a file at an offset without moving its file position (ReadFile with an OVERLAPPED
// offset), so several threads can read one descriptor, the file's size (GetFileSizeEx) and what
// GetFileInformationByHandle tells of it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaro::platform::os {

// Reads up to the buffer's size at `offset`; returns the bytes read, 0 at or past the end.
// Throws std::system_error ("pread failed").
std::size_t readAt(int fd, std::uint64_t offset, std::span<std::byte> buffer);

// Throws std::system_error ("fstat failed").
std::uint64_t fileSize(int fd);

struct FileInformation {
  std::uint64_t size = 0;
  std::int64_t lastWriteNanoseconds = 0;  // since 1970
  std::uint64_t names = 0;                // its hard links; 0 once no name leads to it
};

// Throws std::system_error ("fstat failed").
FileInformation fileInformation(int fd);

}  // namespace tessaro::platform::os
