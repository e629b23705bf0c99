#include "platform/os/unique_fd.h"

#include <unistd.h>

namespace tessaro::platform::os {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace tessaro::platform::os
