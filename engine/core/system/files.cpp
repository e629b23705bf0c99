/*
 * Wraps the engine's file access: path text checks, whole reads, atomic writes, renames and change
 * stamps. A write hands renameWithRetry to files::writeFileAtomically for its last step; that
 * loops over moveOnce, which tries a plain rename and falls back to copyAcross when the target
 * lies on another file system. Failures travel in different forms: exceptions from readFile and
 * writeFileAtomically, an error_code from the rename helpers, a null pointer with errno from
 * openFile.
 */
#include "engine/core/system/files.h"


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/atomic-file/atomic_file.h"
#include "common/long-paths/local_file.h"
#include "common/long-paths/long_path.h"

namespace tessaro::audio_engine::core {
namespace {

namespace fs = std::filesystem;

constexpr int kRenameAttempts = 5;
// The pause grows with the attempt: 25, 50, 75 and 100 ms between the five attempts, 250 ms in
// all.
constexpr auto kRenameBackoff = std::chrono::milliseconds(25);

// The path as text for a message; never throws, whatever bytes it holds.
std::string describePath(const fs::path& path) {
  try {
    return pathToUtf8(path);
  } catch (...) {
    // An invalid path still has to appear in the error message, so its raw bytes are used.
    return path.native();
  }
}

// Conditions that may pass when another process lets go of the file; other errors, such as a
// missing source, end the loop at once.
bool isRetried(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::device_or_resource_busy ||
         error == std::errc::operation_not_permitted;
}

// Another file system: the bytes go to a new file of our own beside the target, which then
// replaces the target by one rename, so that a link or a second name standing at the target is
// replaced rather than written through, and no reader sees half the file.
void copyAcross(const fs::path& from, const fs::path& to, std::error_code& error) {
  const fs::file_status source = fs::status(from, error);
  if (error) return;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(openFile(from, "rb"), &std::fclose);
  if (!input) {
    error = std::error_code(errno, std::generic_category());
    return;
  }
  try {
    // Nothing stands at the target until commit(), so each early return below leaves the old
    // target as it was.
    files::AtomicFile copy(to, source.permissions());
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, input.get())) > 0) copy.write(std::string_view(buffer, count));
    if (std::ferror(input.get()) != 0) {
      error = std::make_error_code(std::errc::io_error);
      return;  // the copy's destructor removes its temporary file
    }
    // The source's own mode, whatever the umask takes from a new file.
    fs::permissions(copy.temporaryPath(), source.permissions(), error);
    if (error) return;
    copy.commit();
  } catch (const files::AtomicWriteError& failure) {
    error = failure.code();
    return;
  }
  // The source goes last: a failure before the commit must leave it whole.
  fs::remove(from, error);
}

void moveOnce(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::rename(from, to, error);
  // Success leaves an empty code, which also differs from cross_device_link, so this returns for a
  // finished rename as well as for other errors.
  if (error != std::errc::cross_device_link) return;
  error.clear();
  copyAcross(from, to, error);
}

}  // namespace

fs::path longPath(const fs::path& path, std::size_t) { return path; }

std::u16string widen(std::string_view utf8) { return paths::utf8ToUtf16(utf8); }

std::string pathToUtf8(const fs::path& path) {
  paths::validatePath(path.native());
  return path.native();
}

// Turns the exception of paths::openFile into the C convention, so that callers such as copyAcross
// can take the reason from errno.
std::FILE* openFile(const fs::path& path, const char* mode) {
  try {
    return paths::openFile(path.native(), mode);
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return nullptr;
  }
}

std::string readFile(const fs::path& path) {
  std::FILE* file = openFile(path, "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + describePath(path));
  std::string bytes;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  // The error flag must be read before fclose ends the stream, and the throw waits until the file
  // is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // A read that stops half-way must not pass for the whole file.
  if (failed) throw std::runtime_error("cannot read " + describePath(path));
  return bytes;
}

// A caller cannot tell an empty file from an unreadable one here; use readFile where that matters.
std::string readFileOrEmpty(const fs::path& path) noexcept {
  try {
    return readFile(path);
  } catch (...) {
    return {};
  }
}

void writeFileAtomically(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  // A bare name such as "a.txt" has no parent and "/a.txt" has the root as its parent; neither
  // needs a directory made.
  if (!parent.empty() && parent != target.root_path()) {
    std::error_code ignored;  // the creation of the temporary file fails instead
    fs::create_directories(parent, ignored);
  }
  try {
    files::writeFileAtomically(target, bytes, &renameWithRetry);
  } catch (const files::AtomicWriteError& error) {
    // A failed move concerns two paths and keeps its own code; failures of earlier steps are all
    // reported as io_error.
    if (error.step() == files::AtomicWriteStep::Move) {
      throw fs::filesystem_error("cannot move the file into place", error.path1(), error.path2(), error.code());
    }
    throw fs::filesystem_error("cannot write", error.path1(), std::make_error_code(std::errc::io_error));
  }
}

bool renameWithRetry(const fs::path& from, const fs::path& to, std::error_code& error) {
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    moveOnce(from, to, error);
    if (!error) return true;
    // The last attempt returns without sleeping, and error keeps what that attempt reported.
    if (!isRetried(error) || attempt == kRenameAttempts - 1) return false;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kRenameBackoff * (attempt + 1));
  }
  return false;
}

FileStamp fileStamp(const fs::path& path) noexcept {
  FileStamp stamp;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // A failed stamp keeps ok false and zero values, so two failed stamps compare equal: check ok
  // before taking equality for "unchanged".
  if (error) return stamp;
  const fs::file_time_type written = fs::last_write_time(path, error);
  if (error) return stamp;
  // The file clock may count from another epoch than 1970, hence the conversion to system time
  // first.
  const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return fileStamp(size, std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

FileStamp fileStamp(std::uint64_t size, std::int64_t nanosecondsSince1970) noexcept {
  // 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kIntervalsBefore1970 = 116444736000000000;
  FileStamp stamp;
  stamp.size = size;
  // One second after 1970 gives 1000000000 / 100 + 116444736000000000 = 116444736010000000. The
  // division drops anything finer than 100 ns.
  stamp.lastWriteTime = nanosecondsSince1970 / 100 + kIntervalsBefore1970;
  stamp.ok = true;
  return stamp;
}

std::string describeError(std::error_code error) {
  const std::error_condition condition = error.default_error_condition();
  // Known system errors map to a generic condition, whose value is the portable errno number;
  // others stay in their own category and get no code.
  if (condition.category() == std::generic_category()) {
    return error.message() + " (code: " + std::to_string(condition.value()) + ")";
  }
  return error.message();
}

std::string describeErrorWithNegativeCode(std::error_code error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() != std::generic_category()) return error.message();
  return condition.message() + " (code: " + std::to_string(-condition.value()) + ")";
}

}  // namespace tessaro::audio_engine::core
