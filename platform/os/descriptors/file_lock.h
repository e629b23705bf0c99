#pragma once
// An exclusive lock on a whole open file (LockFileEx with LOCKFILE_EXCLUSIVE_LOCK; flock), held by
// that open file until it is unlocked or closed. It excludes every other open of the same file, in
// this process as in others, whatever name it was opened by; it keeps out only those that lock too.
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

}  // namespace tessaro::platform::os
