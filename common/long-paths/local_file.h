#pragma once
// Opening files by the UTF-8 paths the application hands over. A path is used exactly as given, after
// a strict check: malformed UTF-8 is refused (the Windows conversion refuses it too) and so is a NUL
// byte, which the C file functions would silently take as the end of a shorter path. Every file is
// opened close-on-exec, so a child process started meanwhile never inherits it.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tessaro::paths {

// Throws std::system_error: EILSEQ (system category) for malformed UTF-8, EINVAL (generic category)
// for a NUL byte or an input longer than 2147483647 bytes.
void validatePath(std::string_view utf8);

// The validated path as a file-system path (for removing, renaming, querying).
std::filesystem::path localPath(std::string_view utf8);

// fopen on the validated path with close-on-exec; mode is a C mode text ("rb", "wb", "r+b").
// Returns null when the file cannot be opened (errno tells why). Throws what validatePath throws.
std::FILE* openFile(std::string_view utf8, const char* mode);

// What a path names, links followed. Opening anything but a regular file can wait for ever (a pipe
// without a writer) or read without end (a device), so callers look before they open.
enum class FileKind { Missing, Regular, Directory, Other };

// Missing also for a path that cannot be examined (or is malformed text); never throws.
FileKind fileKindOf(std::string_view utf8) noexcept;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

enum class FileAccess { ReadOnly, ReadWrite };

// A close-on-exec descriptor on an existing file, for libraries that take one; -1 when it cannot be
// opened (errno tells why). Throws what validatePath throws.
int openDescriptor(std::string_view utf8, FileAccess access);

// Closes a descriptor from openDescriptor that no library took over.
void closeDescriptor(int descriptor) noexcept;

}  // namespace tessaro::paths
