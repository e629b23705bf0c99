#pragma once
// A rewrite in place that a kill cannot destroy, as a database's hot journal keeps it. Rewriting a
// file in place (where no new file can stand in for it, stand_in.h) moves its bytes within it, so a
// writer killed part way would leave neither the old content nor the new. So:
//
// - Where: one journal, beside the file by its name (journal_places.h), or where its folder takes
//   no new file, in the user's own cache folder (else /var/tmp) named from the file's path; where
//   the file system keeps extended attributes the file names it too, so that any of its names and
//   any mount finds it.
// - What: the new bytes (extents and their data), then a record (rewrite_record.h) holding a hash of
//   each block of the file as it was and as it will be and of the whole file both ways. It is
//   flushed to the device, with its name, before the file's first byte changes; then the file is
//   written from it, sized and flushed, and the journal removed.
// - When applied: at the next open (finishLeft) of a file that a kill tore: every block of it the
//   old or the new one at its place, but for one block within the new bytes (the one a write was
//   in when it was killed), its size between the old and the new.
// - When set aside (removed, the file untouched): a journal never sealed (its writer died before the
//   file changed), and one found at the file's name or attribute while the file is whole as it was
//   or as it will be, or is any other file. Through the attribute alone, only a file that carries
//   the attribute's token is taken for the journal: anything else there is left alone.
// - A torn file whose journal cannot be applied now (the file takes no writes here; the journal
//   cannot be read or reached) is neither read nor written as whole: UnmendedRewrite.
//
// The caller holds the file under its exclusive lock (flock) and its in-place mark (in_place_mark.h)
// for the whole rewrite, as finishInterruptedRewrite does while finishLeft writes a journal left into
// the file, so that readers wait for either however long it takes while it shows progress
// (rewrite_progress.h); the writer holds its journal's
// lock from its creation, so that a journal found unlocked is one that a writer killed part way left
// behind.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "common/file-replacement/content_hash.h"
#include "common/file-replacement/no_journal_place.h"
#include "common/file-replacement/rewrite_record.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

class RewriteJournal {
 public:
  // Begins the journal of a rewrite of `file` (open for reading and writing, held under its
  // exclusive lock where its file system keeps locks), by the name it was opened by: a journal left
  // for it is finished or set aside first (finishLeft). Throws NoJournalPlace, naming the file, where
  // no folder takes the journal (or one beside the file that its other names or its attribute could
  // not lead to), UnmendedRewrite, and std::system_error (EEXIST while a living writer holds a
  // journal of the file); the file is as it was.
  explicit RewriteJournal(int file);
  RewriteJournal(const RewriteJournal&) = delete;
  RewriteJournal& operator=(const RewriteJournal&) = delete;
  // Removes a journal that was not applied.
  ~RewriteJournal();

  const std::filesystem::path& path() const noexcept { return path_; }

  // The file's new bytes from `offset`, which lies at or past the end of those added before. Throws
  // std::system_error (ENOSPC, EFBIG) or std::invalid_argument for an offset before that end.
  void add(std::uint64_t offset, std::span<const std::byte> bytes);
  // `length` bytes of `source` from `sourceOffset` as the new bytes from `offset` (the file's own
  // bytes that move, read before anything changes, or another file's). Throws as add.
  void addFrom(std::uint64_t offset, int source, std::uint64_t sourceOffset, std::uint64_t length);

  // Seals the journal, then gives the file its new bytes and `newSize`, flushes it to the device and
  // removes the journal. Throws std::invalid_argument where the new bytes do not cover what lies past
  // the old size, std::system_error: while sealing the journal or making room in the file (ENOSPC,
  // EFBIG), the file is as it was and the journal gone; while writing the file, the journal stays
  // sealed and the file's next open finishes the rewrite.
  void apply(std::uint64_t newSize);

  // What finishLeft found.
  enum class Left { none, finished, setAside, writerLives };

  // With `file` held under its exclusive lock, or where its file system keeps none: the journal left
  // for it, found by `name` (the absolute name it was opened by, links resolved; empty for none) and
  // by its attribute, is applied or set aside as above. Only a regular file with one name, of this
  // user's or the file's owner's, is taken for a journal. An attribute that leads to no journal of
  // its token, but to something else, goes where the file takes writes. `unwritable` is why `file`
  // is open for reading only, none where it takes writes. Throws UnmendedRewrite for a file that a journal says
  // may be torn and that it cannot mend now, std::system_error for a file that cannot be examined or
  // written.
  static Left finishLeft(int file, const std::filesystem::path& name, std::error_code unwritable = {});

 private:
  bool beginAt(const std::filesystem::path& path, const struct stat& file, bool needsAttribute, int& error);
  void append(std::span<const std::byte> bytes);
  void extendTo(std::uint64_t offset, std::uint64_t length);
  void hashBlocks();
  void removeJournal() noexcept;

  int file_;
  std::filesystem::path path_;
  platform::os::UniqueFd folder_;  // the journal's folder, for flushing its entries
  platform::os::UniqueFd journal_;
  RewriteRecord record_;
  std::uint64_t dataLength_ = 0;
  // Of the data as it is appended.
  ContentHash dataHash_;
  bool applied_ = false;
};

}  // namespace tessaro::files
