#include "common/long-paths/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/long-paths/long_path.h"

namespace tessaro::paths {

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
  const std::string path(utf8);
  const std::string closeOnExecMode = std::string(mode) + "e";
  return std::fopen(path.c_str(), closeOnExecMode.c_str());
}

int openDescriptor(std::string_view utf8, FileAccess access) {
  validatePath(utf8);
  const std::string path(utf8);
  const int flags = (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  return ::open(path.c_str(), flags);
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
