#include "common/media-input/file_locator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "common/long-paths/local_file.h"

namespace tessaro::media {
namespace {

std::optional<std::int64_t> birthOf(const struct statx& status) noexcept {
  if ((status.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return static_cast<std::int64_t>(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
}

std::optional<std::int64_t> birthOf(int descriptor) noexcept {
  struct statx status {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0) return std::nullopt;
  return birthOf(status);
}

// A want of descriptors or memory: the file may still be opened later, so it is not lost.
bool outOfRoom(int error) noexcept { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// -1 with errno left as it is when it tells of a want of room, else with ESTALE: the file is in
// neither place.
int unopenedOrLost() noexcept {
  if (!outOfRoom(errno)) errno = ESTALE;
  return -1;
}

}  // namespace

std::optional<FileLocator> FileLocator::of(int descriptor) noexcept {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  return FileLocator(status.st_dev, status.st_ino, birthOf(descriptor));
}

std::optional<FileLocator> FileLocator::at(const std::string& utf8Path) noexcept {
  try {
    paths::validatePath(utf8Path);
  } catch (...) {
    return std::nullopt;
  }
  struct statx status {};
  if (::statx(AT_FDCWD, utf8Path.c_str(), 0, STATX_INO | STATX_TYPE | STATX_BTIME, &status) != 0 ||
      !S_ISREG(status.stx_mode)) {
    return std::nullopt;
  }
  return FileLocator(makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, birthOf(status));
}

bool FileLocator::isOpenIn(int descriptor) const noexcept {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !isFile(status.st_dev, status.st_ino)) return false;
  const std::optional<std::int64_t> birth = birthOf(descriptor);
  return !birth_ || !birth || *birth == *birth_;
}

int FileLocator::open(std::string& utf8Path) const noexcept {
  int descriptor = -1;
  try {
    descriptor = paths::openDescriptor(utf8Path, paths::FileAccess::ReadOnly);
  } catch (...) {
    errno = EINVAL;
    return -1;
  }
  if (descriptor < 0 && errno != ENOENT && errno != ENOTDIR) return -1;
  if (descriptor >= 0 && !isOpenIn(descriptor)) {
    // Another file took the name: this one may still be in the folder under another.
    paths::closeDescriptor(descriptor);
    descriptor = -1;
  }
  if (descriptor < 0) descriptor = openRenamed(utf8Path);
  return descriptor;
}

int FileLocator::openRenamed(std::string& utf8Path) const noexcept {
  try {
    const std::size_t slash = utf8Path.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : utf8Path.substr(0, slash + 1);
    const int folder = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder gone with the file (moved or removed) leaves it lost.
    if (folder < 0) return unopenedOrLost();
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(folder), ::closedir);
    if (!entries) {
      const int error = errno;
      ::close(folder);
      errno = error;
      return unopenedOrLost();
    }
    // One pass over the folder: only an entry with this inode is opened, without following a name
    // that was made a link meanwhile, and taken only when it is this file itself. An entry that
    // cannot be opened (no descriptor left) leaves the file not lost but unopened.
    int unopened = 0;
    while (const dirent* entry = ::readdir(entries.get())) {
      if (entry->d_ino != inode_ || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
      std::string renamed = prefix + entry->d_name;
      try {
        paths::validatePath(renamed);
      } catch (...) {
        continue;  // a name that is no UTF-8 text cannot be a path of this system's
      }
      // Without blocking: a FIFO put under the name meanwhile must not stall the open.
      const int descriptor = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (descriptor < 0) {
        if (outOfRoom(errno)) unopened = errno;
        continue;
      }
      if (isOpenIn(descriptor) && ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0) {
        utf8Path = std::move(renamed);
        return descriptor;
      }
      ::close(descriptor);
    }
    errno = unopened != 0 ? unopened : ESTALE;
    return -1;
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

}  // namespace tessaro::media
