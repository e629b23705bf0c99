#include "platform/os/descriptors/file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessaro::platform::os {

bool flushToDevice(std::FILE* file) noexcept {
  return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool flushToDevice(int fd) noexcept { return ::fsync(fd) == 0; }

bool flushFolderToDevice(int folder) noexcept { return ::fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP; }

bool flushFolderToDevice(const char* folder) noexcept {
  const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that this process may enter and write but not read (-wx) is one it cannot flush.
  if (descriptor < 0) return errno == EACCES;
  const bool flushed = flushFolderToDevice(descriptor);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return flushed;
}

}  // namespace tessaro::platform::os
