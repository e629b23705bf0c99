#include "common/file-replacement/carried_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/file-replacement/journal_places.h"

namespace tessaro::files {
namespace {

// The names of a file's extended attributes; empty where the file system keeps none.
std::optional<std::vector<std::string>> attributeNames(int file) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(file, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::optional(std::vector<std::string>()) : std::nullopt;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t listed = ::flistxattr(file, list.data(), list.size());
    if (listed >= 0) {
      list.resize(static_cast<std::size_t>(listed));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: the list grew meanwhile
  }
  std::vector<std::string> names;
  for (auto name = list.begin(); name != list.end();) {
    const auto end = std::find(name, list.end(), '\0');
    names.emplace_back(name, end);
    name = end == list.end() ? end : end + 1;
  }
  return names;
}

std::optional<std::vector<char>> attributeValue(int file, const std::string& name) {
  std::vector<char> value;
  for (;;) {
    const ssize_t size = ::fgetxattr(file, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::fgetxattr(file, name.c_str(), value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

bool copyAttributes(int original, int replacement) {
  std::optional<std::vector<std::string>> names = attributeNames(original);
  const std::optional<std::vector<std::string>> present = attributeNames(replacement);
  if (!names || !present) return false;
  // A journal the original names is its own; the new file has none.
  std::erase(*names, std::string(kJournalAttribute));
  for (const std::string& name : *present) {
    if (std::find(names->begin(), names->end(), name) == names->end() && ::fremovexattr(replacement, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : *names) {
    const std::optional<std::vector<char>> value = attributeValue(original, name);
    if (!value || ::fsetxattr(replacement, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace

bool carryAttributes(int original, int replacement) noexcept {
  struct stat source {};
  struct stat target {};
  if (::fstat(original, &source) != 0 || ::fstat(replacement, &target) != 0) return false;
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      ::fchown(replacement, source.st_uid, source.st_gid) != 0) {
    return false;
  }
  // A drive that keeps no modes (FAT, exFAT) shows every file the one mode of its mount and refuses
  // a change of it (ENOSYS, EPERM), or takes it and keeps none: the new file already has that mode.
  const mode_t mode = source.st_mode & 07777;
  if ((target.st_mode & 07777) != mode && ::fchmod(replacement, mode) != 0) return false;
  try {
    if (!copyAttributes(original, replacement)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The mode as the drive shows it, after an access list that sets it too: a mode taken but not
  // kept would change the file for its user.
  return ::fstat(replacement, &target) == 0 && (target.st_mode & 07777) == mode;
}

}  // namespace tessaro::files
