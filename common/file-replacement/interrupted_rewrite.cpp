#include "common/file-replacement/interrupted_rewrite.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/file-replacement/rewrite_progress.h"
#include "common/file-replacement/stalled_rewrite.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
using Clock = std::chrono::steady_clock;

// Long enough for a reader's moment under the lock; a writer killed part way holds none, and one
// that lives and holds it longer leaves nothing to finish yet, as one that rewrites the file in place
// shows at once.
constexpr std::chrono::seconds kPatience{1};
constexpr std::chrono::milliseconds kPause{5};

enum class Locked { yes, no, rewrittenInPlace, cancelled };

// The exclusive lock within the patience, and past it while another rewrites the file in place and
// shows progress, where `wait` says so (otherwise such a rewrite ends the wait at once,
// `rewrittenInPlace`); or none to be had where the file system keeps no locks (each journal's own
// lock then tells whether its writer lives). `no` where another keeps the lock longer, `cancelled`
// once `cancelled` says so; a new patience behind a rewrite in place waited for past it. Throws
// StalledRewrite, naming `path`, where the rewrite in place shows no progress.
Locked lockWithinPatience(int file, LockWait wait, const CancelTest& cancelled, const std::string& path) {
  Clock::time_point deadline = Clock::now() + kPatience;
  std::optional<RewriteProgress> progress;
  for (;;) {
    try {
      if (os::tryLockExclusively(file)) return Locked::yes;
    } catch (const std::system_error&) {
      return Locked::yes;
    }
    if (cancelled && cancelled()) return Locked::cancelled;
    if (wait == LockWait::brief && InPlaceMark::isHeldElsewhere(file)) return Locked::rewrittenInPlace;
    if (Clock::now() >= deadline) {
      if (wait == LockWait::throughRewriteInPlace && InPlaceMark::isHeldElsewhere(file)) {
        if (!progress) progress.emplace(file);
        if (progress->stalled()) throw StalledRewrite(path);
      } else if (progress) {
        // The rewrite ended, its writer about to let go of the lock; it may have been the application
        // of a journal that failed and left the file torn, which is looked at under the lock.
        progress.reset();
        deadline = Clock::now() + kPatience;
      } else {
        return Locked::no;
      }
    }
    std::this_thread::sleep_for(kPause);
  }
}

bool stands(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Whether a journal of the file may be left: one stands where its name leads, or the file names one.
bool mayHaveAJournal(const fs::path& file) {
  if (stands(journalBeside(file))) return true;
  if (const std::optional<fs::path> folder = fallbackFolder(false); folder && stands(journalIn(*folder, file))) return true;
  return ::getxattr(file.c_str(), kJournalAttribute, nullptr, 0) > 0;
}

}  // namespace

Finish finishInterruptedRewrite(const std::string& utf8Path, LockWait wait, const CancelTest& cancelled) {
  fs::path resolved;
  std::error_code unwritable;
  os::UniqueFd file;
  Locked locked = Locked::no;
  try {
    const fs::path path = paths::localPath(utf8Path);
    struct stat opened {};
    if (::stat(path.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) return Finish::done;
    resolved = replacedPath(path);
    if (!mayHaveAJournal(resolved)) return Finish::done;
    file = os::UniqueFd(paths::openDescriptor(resolved.native(), paths::FileAccess::ReadWrite));
    if (!file) {
      // A file this user may not write, or on a drive mounted read-only: examined only.
      unwritable = systemError(errno);
      file = os::UniqueFd(paths::openDescriptor(resolved.native(), paths::FileAccess::ReadOnly));
    }
    if (!file) return Finish::done;
    locked = lockWithinPatience(file.get(), wait, cancelled, utf8Path);
  } catch (const StalledRewrite&) {
    throw;
  } catch (...) {
    return Finish::done;  // whoever opens the file next meets the same
  }
  switch (locked) {
    case Locked::yes: break;
    case Locked::no: return Finish::done;
    case Locked::rewrittenInPlace: return Finish::leftToRewriteInPlace;
    case Locked::cancelled: return Finish::cancelled;
  }
  try {
    // Applying a journal rewrites the file in place, and a torn file reads whole only after it.
    const InPlaceMark mark(file.get());
    RewriteJournal::finishLeft(file.get(), resolved, unwritable);
  } catch (const UnmendedRewrite&) {
    throw;
  } catch (const std::system_error& failure) {
    throw UnmendedRewrite(resolved, "may be torn by a rewrite that was stopped part way, and its journal could not mend it",
                          failure.code());
  } catch (const std::bad_alloc&) {
    throw UnmendedRewrite(resolved, "may be torn by a rewrite that was stopped part way, and its journal could not mend it",
                          systemError(ENOMEM));
  }
  return Finish::done;
}

}  // namespace tessaro::files
