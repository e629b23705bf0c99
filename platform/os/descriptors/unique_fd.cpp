#include "platform/os/descriptors/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    ::close(fd_);
  }
  fd_ = fd;
}

UniqueFd UniqueFd::duplicate(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) throw errnoError("fcntl(F_DUPFD_CLOEXEC)");
  return copy;
}

}  // namespace tessaro::platform::os
