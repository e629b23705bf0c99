#include "beatport/client/core/support/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic-file/atomic_file.h"
#include "common/long-paths/local_file.h"

namespace beatport {
namespace {

bool validPath(const std::string& path) {
  try {
    tessaro::paths::validatePath(path);
    return !path.empty();
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  path.push_back('/');
  path.append(name);
  return path;
}

bool makePrivateFolder(const std::string& path) {
  if (!validPath(path)) return false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // the umask may have taken bits away
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> readWholeFile(const std::string& path) {
  if (!validPath(path)) return std::nullopt;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      ::close(descriptor);
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

bool writePrivateFile(const std::string& path, std::string_view bytes) {
  if (!validPath(path)) return false;
  try {
    // Private from its creation: nobody else can open the temporary file even for a moment.
    tessaro::files::AtomicFile file(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::fchmod(::fileno(file.stream()), 0600);
    file.write(bytes);
    file.commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool removeFile(const std::string& path) {
  if (!validPath(path)) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  if (!validPath(path)) return std::nullopt;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool isRegularFile(const std::string& path) {
  if (!validPath(path)) return false;
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isFolder(const std::string& path) {
  if (!validPath(path)) return false;
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<FolderEntry> listFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  if (!validPath(path)) return entries;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return entries;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item;
    item.name = name;
    struct stat status {};
    if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      item.regularFile = S_ISREG(status.st_mode);
      item.folder = S_ISDIR(status.st_mode);
    }
    entries.push_back(std::move(item));
  }
  ::closedir(folder);
  return entries;
}

int openPrivateFileForWriting(const std::string& path, bool truncate) {
  if (!validPath(path)) return -1;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (descriptor >= 0) ::fchmod(descriptor, 0600);
  return descriptor;
}

}  // namespace beatport
