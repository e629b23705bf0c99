#pragma once
// An exclusive lock on a whole open file (LockFileEx with LOCKFILE_EXCLUSIVE_LOCK; flock), held by
// that open file until it is unlocked or closed. It excludes every other open of the same file, in
// this process as in others, whatever name it was opened by; it keeps out only those that lock too.
//
// Locks on ranges of bytes (LockFileEx on a range; open file description locks, F_OFD_SETLK) are a
// second kind, held by the open file as well; the bytes need not exist. Local file systems keep the
// two kinds apart, so that a range lock never meets a whole-file lock; NFS takes the whole-file lock
// as a lock on all bytes, which meets range locks.
#include <cstdint>
#include <optional>

namespace tessaro::platform::os {

// Waits until the lock is this open file's. Throws std::system_error ("flock failed"; ENOLCK or
// EOPNOTSUPP where the file system keeps no locks).
void lockExclusively(int fd);

// Takes the lock when no other open of the file holds it; false when one does. Throws as above.
bool tryLockExclusively(int fd);

// Takes a shared lock (LockFileEx without LOCKFILE_EXCLUSIVE_LOCK; flock LOCK_SH) when no other
// open holds the exclusive one; false when one does. Shared locks keep out only exclusive ones.
// Throws as above.
bool tryLockShared(int fd);

// Lets go of this open file's whole-file lock (UnlockFileEx; flock LOCK_UN). Throws as above.
void unlock(int fd);

struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;  // at least 1
};

// Takes a lock on the range, exclusive (the open file must be writable) or shared (readable), when no
// other open file holds one that conflicts; false when one does. A lock of this open file on the range
// is replaced. Throws std::system_error ("fcntl failed"; EINVAL or ENOLCK where the file system keeps
// no such locks).
bool tryLockRange(int fd, ByteRange range, bool exclusive);

// Lets go of this open file's locks on the range. Throws as above.
void unlockRange(int fd, ByteRange range);

// A lock of another that keeps a range from an open file.
struct RangeHolder {
  ByteRange range;  // the other's whole range; a length of 0 runs to the end of all bytes
  bool exclusive = false;
  // Held by an open file (as tryLockRange takes them) rather than by a process (POSIX record locks,
  // F_SETLK, which other programs take).
  bool byOpenFile = false;
};

// One of the locks of others that an exclusive lock on the range would meet; empty when there is
// none. Throws as above.
std::optional<RangeHolder> rangeHolder(int fd, ByteRange range);

}  // namespace tessaro::platform::os
