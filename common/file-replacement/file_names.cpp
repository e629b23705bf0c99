/*
 * Ties names to open files by comparing device and inode, and resolves names to the paths behind
 * them. entryNamesFile is the one comparison: namesFile exposes it, removeEntry makes it before
 * unlinking, and openedPath uses it to confirm what /proc reports. Failures come back as values,
 * with no exceptions for callers to handle.
 */
#include "common/file-replacement/file_names.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace tessaro::files {

namespace {

// Inode numbers are unique only within one file system, hence the device as well. A name or
// descriptor that cannot be examined counts as no match.
bool entryNamesFile(int folder, const std::filesystem::path& name, int descriptor, NameLookup lookup) noexcept {
  struct stat named {};
  struct stat open {};
  return ::fstatat(folder, name.c_str(), &named, lookup == NameLookup::itself ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
         ::fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

bool namesFile(const std::filesystem::path& name, int descriptor, NameLookup lookup) noexcept {
  return entryNamesFile(AT_FDCWD, name, descriptor, lookup);
}

bool removeName(const std::filesystem::path& name, int descriptor) noexcept { return removeEntry(AT_FDCWD, name, descriptor); }

bool removeEntry(int folder, const std::filesystem::path& name, int descriptor) noexcept {
  // An entry that does not match is left alone and counts as success, and so does one that
  // vanished before the unlink (ENOENT).
  return !entryNamesFile(folder, name, descriptor, NameLookup::itself) || ::unlinkat(folder, name.c_str(), 0) == 0 ||
         errno == ENOENT;
}

platform::os::UniqueFd entryOnSameMount(int folder, const std::filesystem::path& below, int flags) noexcept {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_PATH | O_CLOEXEC | flags);
  // Magic links, such as those in /proc/self/fd, jump straight to an object without walking a
  // path, so they are refused too.
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  // The system call rejects an empty path, so "." stands for the folder itself.
  const char* path = below.empty() ? "." : below.c_str();
  return platform::os::UniqueFd(static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how)));
}

std::filesystem::path replacedPath(const std::filesystem::path& name) noexcept {
  try {
    std::error_code failure;
    std::filesystem::path resolved = std::filesystem::canonical(name, failure);
    // Resolving fails for a link that leads nowhere or a name not yet taken, and the name is then
    // used as given.
    return failure ? name : resolved;
  } catch (const std::bad_alloc&) {
    return name;
  }
}

std::filesystem::path openedPath(int descriptor) noexcept {
  try {
    std::error_code failure;
    // The link's text is read, not followed. For a pipe or socket it is no path but something like
    // pipe:[123], which the test for an absolute path turns away.
    std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), failure);
    // The system marks a file that has lost the name so; the name may by then be another file's.
    if (failure || !path.is_absolute() || !namesFile(path, descriptor, NameLookup::itself)) return {};
    return path;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace tessaro::files
