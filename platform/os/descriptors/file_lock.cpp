#include "platform/os/descriptors/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

void lockExclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw errnoError("flock");
  }
}

namespace {

bool tryLock(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw errnoError("flock");
  }
  return true;
}

}  // namespace

bool tryLockExclusively(int fd) { return tryLock(fd, LOCK_EX); }

bool tryLockShared(int fd) { return tryLock(fd, LOCK_SH); }

}  // namespace tessaro::platform::os
