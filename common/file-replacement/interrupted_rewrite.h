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
// to that writer, or at once where that writer rewrites it in place, which leaves nothing to finish
// while it lives (`brief`: a caller that waits its turn for the lock itself and for such a rewrite,
// and finishes the file after it, as LockedFile does);
// or on, for as long as that other rewrites the file in place (InPlaceMark) and shows progress
// (RewriteProgress) (`throughRewriteInPlace`: a reader that takes no lock, which would read the
// file half written).
enum class LockWait { brief, throughRewriteInPlace };

// Asked while an open waits for another; true ends the wait (an export that was cancelled).
using CancelTest = std::function<bool()>;

// Finishes what a killed rewrite left of the regular file at the UTF-8 path (links followed): its
// journal, found by the file's name or its attribute, is applied or set aside (RewriteJournal::
// finishLeft), under the file's exclusive lock, which a living writer keeps for its whole rewrite,
// and under the in-place mark, which readers wait for however long the application takes while it
// shows progress. A file that takes no writes here is only examined. True once done; false only
// where `cancelled` said so while the open waited, the file then perhaps half rewritten and not to
// be read. Throws UnmendedRewrite, naming the file, where a journal says the file may be torn and
// cannot mend it now, and StalledRewrite, naming the path, where another's rewrite in place of it
// shows no progress for RewriteProgress::kPatience; nothing else. Costs a few looks at names when
// there is nothing to finish.
bool finishInterruptedRewrite(const std::string& utf8Path, LockWait wait = LockWait::brief,
                              const CancelTest& cancelled = {});

}  // namespace tessaro::files
