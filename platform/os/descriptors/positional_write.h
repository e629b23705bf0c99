#pragma once
// Changing a file's content where it lies (WriteFile at an OVERLAPPED offset, SetEndOfFile, and the
// allocation of a file's room before it is written), for rewriting a file in place.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaro::platform::os {

// Writes every byte at `offset`, without moving the file position. Throws std::system_error
// ("pwrite failed"; ENOSPC when the device is full).
void writeAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes);

// Allocates the file's room from `offset` for `length` bytes, growing the file to their end when it
// is shorter, so that writes there cannot fail for want of room. Throws std::system_error
// ("fallocate failed"; ENOSPC, EFBIG beyond the process's file size limit, EOPNOTSUPP where the file
// system allocates no room but by writing).
void reserveRoom(int fd, std::uint64_t offset, std::uint64_t length);

// Cuts or extends the file to `size` bytes. Throws std::system_error ("ftruncate failed").
void resizeFile(int fd, std::uint64_t size);

}  // namespace tessaro::platform::os
