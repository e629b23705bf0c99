/*
 * Wraps two kinds of Linux lock: flock for the whole file and the F_OFD_* commands of fcntl for
 * byte ranges. The try functions turn a conflict into false and other failures into exceptions,
 * while interrupted calls are repeated. The range functions all build their request with
 * rangeLock.
 */
#include "platform/os/descriptors/file_lock.h"

#include <fcntl.h>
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
  // flock changes a held lock's kind by dropping it first, so a false here can leave this open
  // file without the lock it had.
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw errnoError("flock");
  }
  return true;
}

struct flock rangeLock(ByteRange range, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(range.offset);
  lock.l_len = static_cast<off_t>(range.length);
  return lock;  // l_pid stays 0, as open file description locks require
}

}  // namespace

bool tryLockExclusively(int fd) { return tryLock(fd, LOCK_EX); }

bool tryLockShared(int fd) { return tryLock(fd, LOCK_SH); }

void unlock(int fd) {
  while (::flock(fd, LOCK_UN) != 0) {
    if (errno != EINTR) throw errnoError("flock");
  }
}

bool tryLockRange(int fd, ByteRange range, bool exclusive) {
  struct flock lock = rangeLock(range, exclusive ? F_WRLCK : F_RDLCK);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // POSIX lets fcntl report a conflicting lock with either code.
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) throw errnoError("fcntl");
  }
  return true;
}

void unlockRange(int fd, ByteRange range) {
  struct flock lock = rangeLock(range, F_UNLCK);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) throw errnoError("fcntl");
  }
}

std::optional<RangeHolder> rangeHolder(int fd, ByteRange range) {
  struct flock lock = rangeLock(range, F_WRLCK);
  while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) throw errnoError("fcntl");
  }
  // The kernel overwrites the request with a conflicting lock, or sets just l_type to F_UNLCK when
  // nothing conflicts.
  if (lock.l_type == F_UNLCK) return std::nullopt;
  // Open file description locks are reported without a process (-1).
  return RangeHolder{{lock.l_start, lock.l_len}, lock.l_type == F_WRLCK, lock.l_pid == -1};
}

}  // namespace tessaro::platform::os
