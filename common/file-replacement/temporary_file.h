#pragma once
// A new file of a writer's own, for content that is to take a target's place once complete. It is
// always created new (whatever stands at a name already, a file left there or a link, is never
// opened, followed or truncated) and is locked (flock) from its creation until it is removed,
// closed or put in place, so that a file under such a name that nobody holds is known to be one
// that a writer left when it died, and two writers never share one.
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/file-replacement/temporary_file_error.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

// File names of the common file systems hold at most this many bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

class TemporaryFile {
 public:
  // A file under a name of this writer's own, "<target name>.<process id>-<number>.partial" (the
  // target name cut, never inside a UTF-8 sequence, where the whole would pass 255 bytes), in the
  // target's folder or the one given; a name that stands already is skipped. Where the file system
  // keeps no locks the file stays unlocked (and nothing there is ever taken for a dead writer's).
  // Throws TemporaryFileError (cannotCreate; the code EINVAL or EILSEQ for a malformed path).
  static TemporaryFile besideTarget(const std::filesystem::path& target, std::filesystem::perms permissions,
                                    const std::filesystem::path& folder = {});
  // A file under the first of the names that `nextName` gives, each a name of this writer's own,
  // that nothing stands at yet (as besideTarget, for writers whose names have a form of their own).
  // Throws TemporaryFileError (cannotCreate, with the last name tried).
  static TemporaryFile underNewName(const std::function<std::filesystem::path()>& nextName,
                                    std::filesystem::perms permissions);
  // A file at the name the caller gives, which all its writers of one target share: what an earlier
  // writer left there is cleared first (clearName). Throws TemporaryFileError: busy while another
  // writer holds it, notRegularFile, cannotClear, cannotLock (also where the file system keeps no
  // locks) or cannotCreate.
  static TemporaryFile atName(std::filesystem::path name, std::filesystem::perms permissions);

  // Clears what an earlier writer left at the name unless a living writer holds it: a link, or a
  // file that nobody holds, loses that name (what it leads to, and its other names, keep their
  // bytes). Throws TemporaryFileError: busy, notRegularFile, cannotClear (it cannot be opened to
  // learn whether it is held, or its name not removed) or cannotCreate (the folder cannot be looked
  // into, or the path names no file: a NUL byte, malformed UTF-8).
  static void clearName(const std::filesystem::path& name);

  TemporaryFile() noexcept = default;
  TemporaryFile(TemporaryFile&& other) noexcept = default;
  // Removes this object's own file first (as remove does).
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // A file that was neither closed nor put in place is abandoned: removed as remove does.
  ~TemporaryFile() { remove(); }

  const std::filesystem::path& path() const noexcept { return path_; }
  // The open, locked file (open for writing); -1 once closed.
  int descriptor() const noexcept { return file_.get(); }

  // True while the file is held and its name (itself, not through a link) still leads to it.
  bool stillNamed() const noexcept;
  // Removes the name while it still leads to this file (it may already be another writer's), then
  // closes the file: removed before its lock goes, so that no cleaner ever finds it unheld.
  void remove() noexcept;
  // Closes the file, once it has been put in place; false (errno set) when the close failed.
  bool close() noexcept;

 private:
  TemporaryFile(std::filesystem::path path, platform::os::UniqueFd file) noexcept
      : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  platform::os::UniqueFd file_;
};

// True for a file name that besideTarget gives its files, so that a folder's owner can remove those
// of a writer that died.
bool isTemporaryFileName(std::string_view fileName) noexcept;

// Removes the files that besideTarget made for the target in its folder and that no living writer
// holds: a writer killed part way leaves its file behind, unlocked. What is not a regular file of
// its own (a link, a file with other names) stays, and so does everything that cannot be examined.
// Where the file system keeps no locks nothing is removed. Never throws.
void removeAbandonedTemporaries(const std::filesystem::path& target) noexcept;

}  // namespace tessaro::files
