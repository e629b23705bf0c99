#include "platform/os/descriptors/file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessaro::platform::os {

bool flushToDevice(std::FILE* file) noexcept {
  return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool flushToDevice(int fd) noexcept { return ::fsync(fd) == 0; }

bool flushFolderToDevice(const char* folder) noexcept {
  const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool flushed = ::fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP;
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return flushed;
}

}  // namespace tessaro::platform::os
