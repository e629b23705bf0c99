#include "engine/export/sinks/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_lock.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;
using Reason = PartialFileError::Reason;
using platform::os::UniqueFd;

// Rounds of creating, or clearing the name, before the name counts as another output's: an output
// that finishes moves its file away between our looks, and each stale file or link takes one round.
constexpr int kRounds = 8;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still leads to the open file, itself and not through a link.
bool isNamedBy(int file, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(file, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

bool tryLock(int file) {
  try {
    return platform::os::tryLockExclusively(file);
  } catch (const std::system_error& error) {
    throw PartialFileError(Reason::cannotLock, error.code().value());
  }
}

}  // namespace

PartialFileError::PartialFileError(Reason reason, int code)
    : std::runtime_error(code != 0 ? std::generic_category().message(code) : std::string()),
      reason_(reason),
      code_(code) {}

PartialFile::PartialFile(fs::path path, fs::perms permissions) : path_(std::move(path)) {
  for (int round = 0; round < kRounds; ++round) {
    UniqueFd created;
    try {
      created.reset(paths::createDescriptor(path_.native(), permissions));
    } catch (const std::system_error& malformed) {
      throw PartialFileError(Reason::cannotCreate, malformed.code().value());
    }
    if (!created) {
      if (errno != EEXIST) throw PartialFileError(Reason::cannotCreate, errno);
      clearName(path_);
      continue;
    }
    // Held already: another output took the new file for a stale one between our creation and our
    // lock; it removes the name and writes its own file under it.
    if (!tryLock(created.get())) throw PartialFileError(Reason::busy, 0);
    // Until locked, another output could take the new file for a stale one and remove its name.
    if (isNamedBy(created.get(), path_)) {
      file_ = std::move(created);
      return;
    }
  }
  throw PartialFileError(Reason::busy, 0);
}

bool PartialFile::stillNamed() const noexcept { return file_ && isNamedBy(file_.get(), path_); }

void PartialFile::remove() noexcept {
  if (stillNamed()) ::unlink(path_.c_str());
  file_.reset();
}

bool PartialFile::close() noexcept {
  if (!file_) return true;
  return ::close(file_.release()) == 0;
}

void PartialFile::clearName(const fs::path& path) {
  try {
    paths::validatePath(path.native());
  } catch (const std::system_error& malformed) {
    throw PartialFileError(Reason::cannotCreate, malformed.code().value());
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return;
    throw PartialFileError(Reason::cannotCreate, errno);
  }
  if (S_ISLNK(named.st_mode)) {
    // Unlinking the name removes the link itself, never what it leads to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw PartialFileError(Reason::cannotClear, errno);
    return;
  }
  if (!S_ISREG(named.st_mode)) throw PartialFileError(Reason::notRegularFile, 0);
  // Opened to read only, to learn whether an output holds it; O_NOFOLLOW in case a link took its place.
  UniqueFd existing(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!existing) {
    if (errno == ENOENT || errno == ELOOP) return;
    throw PartialFileError(Reason::cannotClear, errno);
  }
  if (!tryLock(existing.get())) throw PartialFileError(Reason::busy, 0);
  // Nobody holds it: a crashed output's file, or another name of some file. Only the name goes.
  if (isNamedBy(existing.get(), path) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw PartialFileError(Reason::cannotClear, errno);
  }
}

}  // namespace tessaro::audio_engine::exporter
