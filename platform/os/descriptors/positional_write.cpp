#include "platform/os/descriptors/positional_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

off_t offsetOf(std::uint64_t value, const char* call) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) throw errorCode(EFBIG, std::string(call) + " failed");
  return static_cast<off_t>(value);
}

}  // namespace

void writeAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), offsetOf(offset, "pwrite"));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw errnoError("pwrite");
    }
    if (count == 0) throw errorCode(EIO, "pwrite failed");
    bytes = bytes.subspan(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
}

void reserveRoom(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  const off_t start = offsetOf(offset, "fallocate");
  const off_t end = offsetOf(offset + length, "fallocate");
  // The system call itself: posix_fallocate's stand-in, where the file system has no fallocate,
  // writes a byte in each block past the end, leaving gaps that some drives refuse.
  while (::fallocate(fd, 0, start, end - start) != 0) {
    if (errno != EINTR) throw errnoError("fallocate");
  }
}

void resizeFile(int fd, std::uint64_t size) {
  const off_t end = offsetOf(size, "ftruncate");
  while (::ftruncate(fd, end) != 0) {
    if (errno != EINTR) throw errnoError("ftruncate");
  }
}

}  // namespace tessaro::platform::os
