#include "decode-addon/files/file_replacement.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/descriptors/positional_read.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;

constexpr std::size_t kCopyBlockBytes = std::size_t{1} << 20;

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

// The new file ends with exactly the original's attributes (also an access list, which some file
// systems keep as one).
bool copyAttributes(int original, int replacement) {
  const std::optional<std::vector<std::string>> names = attributeNames(original);
  const std::optional<std::vector<std::string>> present = attributeNames(replacement);
  if (!names || !present) return false;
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

void copyEdit(const LockedFile& original, const FileEdit& edit, tessaro::files::AtomicFile& replacement) {
  std::vector<std::uint8_t> block(kCopyBlockBytes);
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (!piece.isOriginal()) {
      replacement.write(piece.bytes);
      continue;
    }
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), piece.length - done));
      const std::size_t count =
          os::readAt(original.descriptor(), piece.fileOffset + done, std::as_writable_bytes(std::span(block.data(), wanted)));
      if (count == 0) throw std::system_error(EIO, std::generic_category(), "the file is shorter than its size");
      replacement.write(std::span<const std::uint8_t>(block.data(), count));
      done += count;
    }
  }
}

}  // namespace

namespace file_replacement {

bool carryIdentity(const LockedFile& original, int replacement) noexcept {
  struct stat source {};
  struct stat target {};
  if (::fstat(original.descriptor(), &source) != 0 || ::fstat(replacement, &target) != 0) return false;
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      ::fchown(replacement, source.st_uid, source.st_gid) != 0) {
    return false;
  }
  if (::fchmod(replacement, source.st_mode & 07777) != 0) return false;
  try {
    return copyAttributes(original.descriptor(), replacement);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool canStandIn(const LockedFile& original) { return !original.hasOtherNames(); }

bool replace(const LockedFile& original, const fs::path& path, const FileEdit& edit) {
  if (!canStandIn(original)) return false;
  std::optional<tessaro::files::AtomicFile> replacement;
  try {
    // Private until it has the original's mode, so that nobody else opens it meanwhile.
    replacement.emplace(path, fs::perms::owner_read | fs::perms::owner_write);
  } catch (const tessaro::files::AtomicWriteError&) {
    return false;  // a folder that takes no new files
  }
  if (!carryIdentity(original, replacement->descriptor())) return false;
  copyEdit(original, edit, *replacement);
  replacement->commit();
  return true;
}

}  // namespace file_replacement
