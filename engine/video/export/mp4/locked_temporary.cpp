#include "engine/video/export/mp4/locked_temporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "engine/video/export/mp4/mp4_failure.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;
using platform::os::UniqueFd;

// A leftover removed while another export claims the name at the same time costs a round.
constexpr int kClaimRounds = 4;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string systemTextWithCode(int error) { return systemErrorText(std::error_code(error, std::generic_category())); }

Mp4Failure busy() { return Mp4Failure("another export is writing this file"); }

Mp4Failure openingFailure(int error) { return Mp4Failure("opening: " + systemTextWithCode(error)); }

Mp4Failure lockFailure(const fs::path& path, int error) {
  return Mp4Failure("cannot lock " + path.string() + ": " + systemTextWithCode(error));
}

// Removes what a writer that is gone left under the name: a link (the link only, never what it
// leads to) or a regular file that no export locks (only its name: a hard link's other names keep
// the file). False when a live export holds the file.
bool clearLeftover(const fs::path& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return true;
    throw openingFailure(errno);
  }
  if (S_ISLNK(named.st_mode)) {
    ::unlink(path.c_str());
    return true;
  }
  if (!S_ISREG(named.st_mode)) throw Mp4Failure(path.string() + " is not a regular file");
  // Read only, without following and without waiting: looking at the file never changes it.
  UniqueFd leftover(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  // Whatever replaced the file meanwhile is looked at in the next round.
  if (!leftover || ::fstat(leftover.get(), &opened) != 0 || !sameFile(opened, named)) return true;
  if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    throw lockFailure(path, errno);
  }
  struct stat again {};
  if (::lstat(path.c_str(), &again) == 0 && sameFile(again, opened)) ::unlink(path.c_str());
  return true;
}

}  // namespace

void LockedTemporary::claim(const fs::path& path) {
  release();
  for (int round = 0; round < kClaimRounds; ++round) {
    UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!created) {
      if (errno != EEXIST) throw openingFailure(errno);
      if (!clearLeftover(path)) throw busy();
      continue;
    }
    if (::flock(created.get(), LOCK_EX | LOCK_NB) != 0) {
      // Another export took the new file for a leftover before it was locked, and removes it.
      if (errno == EWOULDBLOCK) throw busy();
      throw lockFailure(path, errno);
    }
    path_ = path;
    fd_ = std::move(created);
    if (stillNamed()) return;
    // Removed as a leftover before the lock: the name is free again.
    fd_.reset();
  }
  throw busy();
}

bool LockedTemporary::stillNamed() const {
  if (!fd_) return false;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && sameFile(held, named);
}

void LockedTemporary::remove() noexcept {
  if (stillNamed()) ::unlink(path_.c_str());
  release();
}

void LockedTemporary::release() noexcept { fd_.reset(); }

}  // namespace tessaro::audio_engine::video
