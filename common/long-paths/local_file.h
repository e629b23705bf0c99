#pragma once
// Opening files by the UTF-8 paths the application hands over. A path is used exactly as given, after
// a strict check: malformed UTF-8 is refused (the Windows conversion refuses it too) and so is a NUL
// byte, which the C file functions would silently take as the end of a shorter path. Every file is
// opened close-on-exec, so a child process started meanwhile never inherits it, and only a regular
// file is ever opened: a FIFO would block the open until a writer comes and a device reads without
// end, so the open is made without blocking, the descriptor examined, and anything else refused.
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

// fopen on the validated path with close-on-exec; mode is a C mode text ("rb", "wb", "r+b", "wbx";
// with "x" a link at the name is never followed, as for createFile).
// Returns null when the file cannot be opened (errno tells why: EISDIR for a folder, EINVAL for
// anything else that is not a regular file, ENXIO for a FIFO opened to write that has no reader).
// Throws what validatePath throws.
std::FILE* openFile(std::string_view utf8, const char* mode);

// Permissions of a new file unless its creator asks for others; the umask applies as for fopen.
inline constexpr std::filesystem::perms kNewFilePermissions = std::filesystem::perms(0666);

// Creates a new regular file at the validated path, open for writing and close-on-exec, with the
// permissions (less the umask). The name must be free: whatever stands there already (a file, a
// hard link of another file, a symbolic link, dangling or not, a pipe) is never opened, followed or
// truncated, and the creation fails with EEXIST. -1 when it cannot be created (errno tells why).
// Throws what validatePath throws.
int createDescriptor(std::string_view utf8, std::filesystem::perms permissions = kNewFilePermissions);

// createDescriptor as a C stream (mode "wb"); null when it cannot be created.
std::FILE* createFile(std::string_view utf8, std::filesystem::perms permissions = kNewFilePermissions);

// What a path names, links followed, for callers that word their refusal by kind before they open.
enum class FileKind { Missing, Regular, Directory, Other };

// Missing also for a path that cannot be examined (or is malformed text); never throws.
FileKind fileKindOf(std::string_view utf8) noexcept;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

enum class FileAccess { ReadOnly, ReadWrite };

// A close-on-exec descriptor on an existing regular file, for libraries that take one; it blocks as
// usual once open. -1 when it cannot be opened (errno tells why, as openFile). Throws what
// validatePath throws.
int openDescriptor(std::string_view utf8, FileAccess access);

// Closes a descriptor from openDescriptor that no library took over.
void closeDescriptor(int descriptor) noexcept;

}  // namespace tessaro::paths
