#pragma once
// The next open of a file finishes a rewrite in place that a writer killed part way left behind
// (rewrite_journal.h), before the file is read or written: its sealed journal is written into the
// file again, so that the file holds the new content whole; a journal that was never sealed (its
// writer died before the file changed) is removed. The opens of a file by its path that read or
// write its content call this first: tag reads and writes and encoders (LockedFile), and the opens
// of common/media-input (HeldFile::open, MediaInput::openPath) by which the engine, analysis and the
// other readers of audio open files. A held file that opens its file again after the descriptor
// budget closed it does not: it takes only the very file it held, and its check of changes fails its
// reads once that file is torn.
#include <string>

namespace tessaro::files {

// Finishes what a killed rewrite left of the regular file at the UTF-8 path (links followed). A
// journal is looked for where its writer put it (journal_places.h) under the file's inode and birth
// time, whatever the device number and mount point the file has now, where the file's attribute
// says, and where older builds put theirs, and is taken only while the file is held under its
// exclusive lock, which a living writer keeps for its whole rewrite (it waits for that lock for a
// second at most), and only while no living writer holds the journal's own lock, which tells where
// the file system keeps no locks of files. What is written into the file, and when, is
// RewriteJournal::finishLeft's: never anything but a sound journal of this very file, into the file
// as its rewrite left it. Costs a few looks at names and a read of the mount table when there is
// nothing to finish. Never throws.
void finishInterruptedRewrite(const std::string& utf8Path) noexcept;

}  // namespace tessaro::files
