#pragma once
// The next open of a file finishes a rewrite in place that a writer killed part way left behind
// (rewrite_journal.h), before the file is read or written. The opens of a file by its path that read
// or write its content call this first: tag reads and writes and encoders (LockedFile), and the
// opens of common/media-input (HeldFile::open, MediaInput::openPath) by which the engine, analysis
// and the other readers of audio open files.
#include <functional>
#include <string>

namespace tessaro::files {

// How long an open waits for the file's lock that another holds: a second, then it leaves the file
// to that writer, or at once where that other rewrites it in place (`brief`: a caller that waits its
// turn for the lock itself and for such a rewrite, and calls again behind it, as LockedFile does);
// or on, for as long as that other rewrites the file in place (InPlaceMark) and shows progress
// (RewriteProgress) (`throughRewriteInPlace`: a reader that takes no lock, which would read the
// file half written).
enum class LockWait { brief, throughRewriteInPlace };

// Asked while an open waits for another; true ends the wait (an export that was cancelled).
using CancelTest = std::function<bool()>;

// What an open's call came to.
enum class Finish {
  // Nothing was left to finish, or it was finished; or the file was left to another that kept its
  // lock past the patience without rewriting it in place.
  done,
  // `brief` only: another rewrote the file in place as it was looked at. That may be the application
  // of a journal that fails and leaves the file torn, so the caller calls again once it has waited
  // its turn and holds the file's lock, before it reads or writes the file.
  leftToRewriteInPlace,
  // `cancelled` said so while the open waited: the file perhaps half rewritten and not to be read.
  cancelled,
};

// Finishes what a killed rewrite left of the regular file at the UTF-8 path (links followed): its
// journal, found by the file's name or its attribute, is applied or set aside (RewriteJournal::
// finishLeft), under the file's exclusive lock, which a living writer keeps for its whole rewrite,
// and under the in-place mark, which readers wait for however long the application takes while it
// shows progress. A file that takes no writes here is only examined. Throws UnmendedRewrite, naming
// the file, where a journal says the file may be torn and cannot mend it now, and StalledRewrite, naming the path, where another's rewrite in place of it
// shows no progress for RewriteProgress::kPatience; nothing else. Costs a few looks at names when
// there is nothing to finish.
Finish finishInterruptedRewrite(const std::string& utf8Path, LockWait wait = LockWait::brief,
                                const CancelTest& cancelled = {});

}  // namespace tessaro::files
