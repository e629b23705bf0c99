/*
 * Wraps pread and fstat without keeping any state, so each call asks the kernel afresh.
 */
#include "platform/os/descriptors/positional_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

std::size_t readAt(int fd, std::uint64_t offset, std::span<std::byte> buffer) {
  // A larger offset would turn negative in the cast and make pread fail with EINVAL; no file
  // extends that far, so it counts as past the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw errnoError("pread");
  }
}

std::uint64_t fileSize(int fd) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) throw errnoError("fstat");
  return static_cast<std::uint64_t>(status.st_size);
}

FileInformation fileInformation(int fd) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) throw errnoError("fstat");
  // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
  return {static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(status.st_nlink)};
}

}  // namespace tessaro::platform::os
