#include "common/file-replacement/interrupted_rewrite.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
using Clock = std::chrono::steady_clock;

// Long enough for a reader's moment under the lock; a writer killed part way holds none, and one
// that lives and holds it longer leaves nothing to finish yet.
constexpr std::chrono::seconds kPatience{1};
constexpr std::chrono::milliseconds kPause{5};

// The exclusive lock within the patience, or none to be had where the file system keeps no locks
// (each journal's own lock then tells whether its writer lives); false where another keeps it longer.
bool lockWithinPatience(int file) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  try {
    while (!os::tryLockExclusively(file)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPause);
    }
  } catch (const std::system_error&) {
  }
  return true;
}

// Whether a journal of the file may be left: one stands where its journals lie, or where an older
// build put them, or the file names one.
bool mayHaveAJournal(const fs::path& file, const struct stat& status) {
  const auto stands = [](const fs::path& journal) {
    struct stat found {};
    return ::lstat(journal.c_str(), &found) == 0;
  };
  const std::string name = journalName(status.st_ino, birthAt(file));
  for (const fs::path& folder : journalFolders(file.parent_path(), status, false)) {
    if (stands(folder / name)) return true;
  }
  const std::string olderName = olderJournalName(status.st_dev, status.st_ino);
  for (const fs::path& folder : olderJournalFolders(file.parent_path(), status)) {
    if (stands(folder / olderName)) return true;
  }
  return ::getxattr(file.c_str(), kJournalAttribute, nullptr, 0) > 0;
}

}  // namespace

void finishInterruptedRewrite(const std::string& utf8Path) noexcept {
  try {
    const fs::path path = paths::localPath(utf8Path);
    struct stat opened {};
    if (::stat(path.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    const fs::path resolved = replacedPath(path);
    if (!mayHaveAJournal(resolved, opened)) return;
    const os::UniqueFd file(paths::openDescriptor(resolved.native(), paths::FileAccess::ReadWrite));
    if (!file || !lockWithinPatience(file.get())) return;
    RewriteJournal::finishLeft(file.get(), resolved.parent_path());
  } catch (...) {
    // Left for the file's next open.
  }
}

}  // namespace tessaro::files
