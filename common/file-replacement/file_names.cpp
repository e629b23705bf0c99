#include "common/file-replacement/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tessaro::files {

bool namesFile(const std::filesystem::path& name, int descriptor, NameLookup lookup) noexcept {
  struct stat named {};
  struct stat open {};
  const int looked = lookup == NameLookup::itself ? ::lstat(name.c_str(), &named) : ::stat(name.c_str(), &named);
  return looked == 0 && ::fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool removeName(const std::filesystem::path& name, int descriptor) noexcept {
  return !namesFile(name, descriptor, NameLookup::itself) || ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

std::filesystem::path replacedPath(const std::filesystem::path& name) noexcept {
  try {
    std::error_code failure;
    std::filesystem::path resolved = std::filesystem::canonical(name, failure);
    return failure ? name : resolved;
  } catch (const std::bad_alloc&) {
    return name;
  }
}

std::filesystem::path openedPath(int descriptor) noexcept {
  try {
    std::error_code failure;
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
