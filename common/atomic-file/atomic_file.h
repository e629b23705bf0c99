#pragma once
// Replacing a file so that no reader, no other writer and no power cut ever sees it half written,
// through the one way this system replaces files (common/file-replacement): the bytes go to a
// temporary file beside the target under a name of this writer's own (created exclusively, so two
// writers never share one, and locked while it is this writer's, so that one nobody holds is known
// to be a dead writer's), are flushed to the device, the close is checked, and only then is the file
// renamed onto the target, whose folder is then flushed to the device too. The last rename wins.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "common/atomic-file/atomic_write_error.h"
#include "common/file-replacement/file_placement.h"
#include "common/file-replacement/temporary_file.h"
#include "common/long-paths/local_file.h"

namespace tessaro::files {

class AtomicFile {
 public:
  // Moves the finished temporary file onto the target; false with the error when it did not.
  using Move = files::Move;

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
  const std::filesystem::path& temporaryPath() const noexcept { return temporary_.path(); }
  // The open stream until finish; null afterwards.
  std::FILE* stream() const noexcept { return stream_; }
  // The temporary file's own descriptor (open for writing, holding its lock) until commit or
  // discard, for giving the file an owner, a mode or attributes before it is moved; -1 afterwards.
  int descriptor() const noexcept { return temporary_.descriptor(); }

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

  std::filesystem::path target_;
  TemporaryFile temporary_;    // open and locked while the temporary file is this object's
  std::FILE* stream_ = nullptr;  // until finish
};

// Writes the bytes to the target through an AtomicFile. Throws AtomicWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicFile::Move move = nullptr);

}  // namespace tessaro::files
