#pragma once
// Replacing a file so that no reader, no other writer and no power cut ever sees it half written:
// the bytes go to a temporary file beside the target under a name of this writer's own (created
// exclusively, so two writers never share one), are flushed to the device, the close is checked,
// and only then is the file renamed onto the target, whose folder is then flushed to the device too.
// The last rename wins. The writer holds an exclusive lock (flock) on its temporary file for as long
// as the file is its own, so that a temporary file nobody holds is known to be one that a writer
// left when it died.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "common/atomic-file/atomic_write_error.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

// The temporary files are named "<target name>.<process id>-<number>.partial", the target name cut
// (never inside a UTF-8 sequence) where the whole would pass the file system's 255 bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

class AtomicFile {
 public:
  // Moves the finished temporary file onto the target; false with the error when it did not.
  using Move = bool (*)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

  // Creates the temporary file beside the target, with the permissions (less the umask); the
  // target's folder must exist. The temporary is always a new file: whatever stands at a name
  // already (a name left by a writer that died, a link to another file) is skipped, never opened,
  // followed or reused. Throws AtomicWriteError (Create).
  explicit AtomicFile(std::filesystem::path target,
                      std::filesystem::perms permissions = paths::kNewFilePermissions);
  AtomicFile(AtomicFile&& other) noexcept;
  // Discards this object's own temporary file first.
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  const std::filesystem::path& target() const noexcept { return target_; }
  // For writers that open the file by name themselves (a library's own output); the file stays
  // this object's to finish, commit or discard.
  const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }
  // The open stream until finish; null afterwards.
  std::FILE* stream() const noexcept { return file_; }
  // The temporary file's own descriptor (open for writing, holding its lock) until commit or
  // discard, for giving the file an owner, a mode or attributes before it is moved; -1 afterwards.
  int descriptor() const noexcept { return lock_.get(); }

  // Throws AtomicWriteError (Write), after discarding.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);

  // Flushes what is written (through the stream or by name) to the device and closes the file,
  // checking the close. Throws AtomicWriteError (Write), after discarding.
  void finish();

  // Finishes when not yet done, then moves the file onto the target (by default with one rename)
  // and flushes the target's folder to the device. Throws AtomicWriteError (Write or Move), after
  // discarding; the target is then as it was, unless only the folder's flush failed (Move).
  void commit(Move move = nullptr);

  // Closes and removes the temporary file; nothing happens to the target.
  void discard() noexcept;

 private:
  [[noreturn]] void fail(AtomicWriteStep step, std::error_code code);
  // Locks the file just created at the temporary name; false when a cleaner took it for a dead
  // writer's before the lock was had (the name is then left to it).
  bool holdTemporary();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  platform::os::UniqueFd lock_;  // the temporary file's descriptor that holds its lock
  bool pending_ = false;         // the temporary file exists and is this object's
};

// Writes the bytes to the target through an AtomicFile. Throws AtomicWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicFile::Move move = nullptr);

// True for a file name that an AtomicFile gives its temporary files, so that a folder's owner can
// remove those of a writer that died.
bool isTemporaryFileName(std::string_view fileName) noexcept;

// Removes the temporary files of the target (beside it, under the names its writers take) that no
// living writer holds: a writer killed part way leaves its temporary file behind, unlocked. What is
// not a regular file of its own (a link, a file with other names) stays, and so does everything
// that cannot be examined. Where the file system keeps no locks nothing is removed. Never throws.
void removeAbandonedTemporaries(const std::filesystem::path& target) noexcept;

}  // namespace tessaro::files
