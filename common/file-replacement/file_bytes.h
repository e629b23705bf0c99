#pragma once
// The bytes of an open file as every writer here reads, copies, flushes and makes room for them:
// whole runs read at offsets in blocks of one size, room for a longer content had before any byte
// changes, and the system's errors as one kind.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>

namespace tessaro::files {

// The block in which runs of a file are read, copied and written.
inline constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// The error for the system's error number, EIO where there is none (0).
std::error_code systemError(int code) noexcept;

// Flushes the file's data to the device. Throws std::system_error ("fsync failed").
void flushFile(int file);

// Reads exactly the buffer's size at `offset`. Throws std::system_error (EIO when the file ends
// first, "the file is shorter than its size").
void readExactly(int file, std::uint64_t offset, std::span<std::byte> into);

// Reads `length` bytes of the file from `offset` in blocks of at most kBlockBytes, handing each to
// `take` with the offset it has in a run that starts at `to`. The blocks end where that offset is a
// multiple of kBlockBytes, so that two blocks written from `to` on never share a page of the file
// they go to. Throws what readExactly and `take` throw.
void forEachBlock(int file, std::uint64_t offset, std::uint64_t length, std::uint64_t to,
                  const std::function<void(std::uint64_t at, std::span<const std::byte> block)>& take);

// Has the room for the file to grow from `size` to `newSize` bytes before anything is written, so
// that a full disk leaves it as it was; nothing where it does not grow. Where the file system
// allocates no room but by writing, zeros are written from the end on. Throws std::system_error
// (ENOSPC, EFBIG) after cutting a file that the failed reservation lengthened back to `size`.
void reserveRoom(int file, std::uint64_t size, std::uint64_t newSize);

}  // namespace tessaro::files
