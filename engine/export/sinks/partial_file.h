#pragma once
// The temporary file of an output under its partial name (partialPath), held while the output is
// written. It is always a file of its own, created new, and locked for as long as it is held, so
// that a second output of the same target is refused instead of writing into the first one's file.
// Whatever an earlier output left at the name is cleared first: a file that nobody holds (a crashed
// export's) and a link are removed by their name only, so the file a link leads to, or another name
// of the same file, keeps its bytes. Nothing found at the name is ever opened for writing, followed
// or truncated.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::audio_engine::exporter {

class PartialFileError : public std::runtime_error {
 public:
  enum class Reason {
    busy,            // another output holds the file at the name
    notRegularFile,  // a folder, a pipe, a socket or a device stands at the name
    cannotCreate,    // the file could not be created
    cannotClear,     // what stands at the name cannot be looked into, or its name not removed
    cannotLock,
  };

  PartialFileError(Reason reason, int code);

  Reason reason() const noexcept { return reason_; }
  // The system's error number for cannotCreate, cannotClear and cannotLock; 0 otherwise.
  int code() const noexcept { return code_; }

 private:
  Reason reason_;
  int code_;
};

class PartialFile {
 public:
  // 0644: everyone may read the finished file, its owner alone write it.
  static constexpr std::filesystem::perms kDefaultPermissions =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
      std::filesystem::perms::others_read;

  // Creates and locks the file at `path` (its folder must exist), with the permissions less the
  // umask. Throws PartialFileError.
  explicit PartialFile(std::filesystem::path path, std::filesystem::perms permissions = kDefaultPermissions);
  PartialFile(PartialFile&&) noexcept = default;
  PartialFile& operator=(PartialFile&&) noexcept = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Closes the file, releasing the lock; the file stays.
  ~PartialFile() = default;

  const std::filesystem::path& path() const noexcept { return path_; }
  // The open, locked file, for flushing it; -1 once closed.
  int descriptor() const noexcept { return file_.get(); }

  // True while the file is held and its name still leads to it (before moving it into place by name).
  bool stillNamed() const noexcept;
  // Removes the name while it still leads to this file (after a failed write, the name may already
  // be another output's), then closes the file.
  void remove() noexcept;
  // Closes the file, once it has been moved into place; false (errno set) when the close failed.
  bool close() noexcept;

  // Clears what an earlier output left at `path` unless a living output holds it: a link, or a file
  // that nobody holds, loses that name (what it leads to, and its other names, keep their bytes).
  // Throws PartialFileError: busy while an output holds the file, notRegularFile, cannotClear (the
  // file cannot be opened to learn whether it is held, or its name not removed) or cannotCreate (the
  // folder cannot be looked into, or the path names no file: a NUL byte, malformed UTF-8).
  static void clearName(const std::filesystem::path& path);

 private:
  std::filesystem::path path_;
  platform::os::UniqueFd file_;
};

}  // namespace tessaro::audio_engine::exporter
