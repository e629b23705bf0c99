#include "common/long-paths/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/long-paths/long_path.h"

namespace tessaro::paths {
namespace {

// The open flags of a C mode text, as fopen reads it; -1 for a mode fopen refuses.
int openFlagsOf(const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char* flag = mode + 1; *flag != '\0'; ++flag) {
    if (*flag == '+') flags = (flags & ~O_WRONLY) | O_RDWR;
    if (*flag == 'x') flags |= O_EXCL | O_NOFOLLOW;
  }
  return flags;
}

// Opens without blocking (a FIFO's open waits for its other end otherwise), refuses anything but a
// regular file, then lets the descriptor block as usual. -1 with errno set when refused.
int openRegular(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0) return -1;
  struct stat status {};
  int refusal = 0;
  if (::fstat(descriptor, &status) != 0) {
    refusal = errno;
  } else if (!S_ISREG(status.st_mode)) {
    refusal = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  } else if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = errno;
  }
  if (refusal == 0) return descriptor;
  ::close(descriptor);
  errno = refusal;
  return -1;
}

}  // namespace

void validatePath(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) throw std::system_error(EINVAL, std::generic_category());
  utf8ToUtf16(utf8);
}

std::filesystem::path localPath(std::string_view utf8) {
  validatePath(utf8);
  return std::filesystem::path(std::string(utf8));
}

std::FILE* openFile(std::string_view utf8, const char* mode) {
  validatePath(utf8);
  const int flags = openFlagsOf(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int descriptor = openRegular(std::string(utf8), flags);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, mode);
  if (file == nullptr) {
    const int failure = errno;
    ::close(descriptor);
    errno = failure;
  }
  return file;
}

int createDescriptor(std::string_view utf8, std::filesystem::perms permissions) {
  validatePath(utf8);
  // O_EXCL alone already refuses a link at the name; O_NOFOLLOW keeps it so should the flags change.
  return ::open(std::string(utf8).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(permissions & std::filesystem::perms::mask));
}

std::FILE* createFile(std::string_view utf8, std::filesystem::perms permissions) {
  const int descriptor = createDescriptor(utf8, permissions);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int failure = errno;
    ::close(descriptor);
    ::unlink(std::string(utf8).c_str());  // the name was free, so the file is this call's own
    errno = failure;
  }
  return file;
}

int openDescriptor(std::string_view utf8, FileAccess access) {
  validatePath(utf8);
  return openRegular(std::string(utf8), access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
}

void closeDescriptor(int descriptor) noexcept { ::close(descriptor); }

FileKind fileKindOf(std::string_view utf8) noexcept {
  try {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(localPath(utf8), error);
    if (error) return FileKind::Missing;
    switch (status.type()) {
      case std::filesystem::file_type::regular: return FileKind::Regular;
      case std::filesystem::file_type::directory: return FileKind::Directory;
      case std::filesystem::file_type::not_found: return FileKind::Missing;
      default: return FileKind::Other;
    }
  } catch (...) {
    return FileKind::Missing;
  }
}

}  // namespace tessaro::paths
