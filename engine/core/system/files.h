#pragma once
// Files and paths: crossing between paths and UTF-8 text, and the few file operations the engine
// relies on everywhere: whole reads, whole writes that readers never see half done, renames with a
// short retry, and a stamp that tells whether a file changed. Paths are the UTF-8 text as given,
// strictly validated; any length works, so there is no long form to build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaro::audio_engine::core {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t lastWriteTime = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
  bool ok = false;                 // true only when both values were read
  bool operator==(const FileStamp&) const = default;
};

// The path to hand to the system. Paths of any length work here, so it comes back unchanged.
std::filesystem::path longPath(const std::filesystem::path& path, std::size_t threshold = 260);

// Strict UTF-8 to UTF-16; std::system_error on invalid UTF-8 or a text beyond 2^31 - 1 bytes.
std::u16string widen(std::string_view utf8);

// The path's UTF-8 text; std::system_error when it is not valid UTF-8 or holds a NUL byte.
std::string pathToUtf8(const std::filesystem::path& path);

// Opens with a C mode text ("rb", "wb", ...), close-on-exec. Null on failure, errno telling why.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// The whole file. Throws std::runtime_error "cannot read <path>".
std::string readFile(const std::filesystem::path& path);
// The whole file, or an empty string when it cannot be read.
std::string readFileOrEmpty(const std::filesystem::path& path) noexcept;

// Writes the bytes through files::AtomicFile (common/atomic-file: a temporary file of this writer's
// own beside the target, flushed to the disk and moved into place with renameWithRetry), creating
// missing directories, so that readers, concurrent writers and a power cut only ever leave the old
// or the complete new content. Throws
// std::filesystem::filesystem_error "cannot write" (errc::io_error) or "cannot move the file into
// place"; no temporary file is left behind then.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Moves from to to, replacing it (a link at to is replaced, never followed); across file systems the
// bytes are copied to a new file beside to, which then replaces it. Retries for 250 ms while the
// system says access denied, busy or not permitted. False with the last error when it did not succeed.
bool renameWithRetry(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

FileStamp fileStamp(const std::filesystem::path& path) noexcept;
// The stamp of a file of that size last written that many nanoseconds after 1970-01-01 UTC.
FileStamp fileStamp(std::uint64_t size, std::int64_t nanosecondsSince1970) noexcept;

// The error's message, with " (code: N)" of its portable condition when it has one.
std::string describeError(std::error_code error);
// A system error's text with its code negated, as FFmpeg and every file writer of the engine give
// it ("No such file or directory (code: -2)"): the session tells by the code whether the user's
// folder is at fault. Errors of other kinds give their text alone.
std::string describeErrorWithNegativeCode(std::error_code error);

}  // namespace tessaro::audio_engine::core
