#pragma once
// A rewrite in place that a kill cannot destroy. Rewriting a file in place (where no new file can
// stand in for it, stand_in.h) moves its bytes within it, so a writer killed part way would leave
// neither the old content nor the new. So the new bytes first go into a journal of their own (where
// journal_places.h puts it, on the file's own file system, named by the file before it holds a
// byte), which is sealed with its record (rewrite_record.h) and flushed to the device before the
// file's first byte changes; the file is then written from the journal, cut to its new size and
// flushed, and only then is the journal removed. A writer killed at any point leaves the file as it was with no sealed journal, or
// a sealed journal from which the next open of the file (finishLeft) writes the new content again,
// whole. A file has one journal at most.
//
// The caller holds the file under its exclusive lock (flock) for the whole rewrite, and the writer
// holds its journal's from its creation; whoever finishes a journal takes both first (where the
// file system keeps them), so that a journal found is one that a writer killed part way left
// behind. It is written into the file only while the file is as its rewrite left it (each piece
// old or new, rewrite_record.h), never over a content that another program, or a later file with
// the same inode, gave it since.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/file-replacement/no_journal_place.h"
#include "common/file-replacement/rewrite_record.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

class RewriteJournal {
 public:
  // Begins the journal of a rewrite of `file` (open for reading and writing, held under its
  // exclusive lock where its file system keeps locks): a journal of the file that a killed writer
  // left is finished or set aside first (finishLeft), then the new one goes into the first of the
  // file's journal folders, all on its own file system, that takes a new file and whose entries can
  // be flushed, beside the file only where the file can name it. Throws NoJournalPlace, naming the
  // file, where none takes it, and std::system_error (EEXIST while a living writer holds a journal
  // of the file); the file is as it was.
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

  // Seals the journal, then gives the file its new bytes and `newSize`, flushes it to the device
  // and removes the journal. Throws std::system_error: while sealing the journal or making room in
  // the file (ENOSPC, EFBIG), the file is as it was and the journal gone; while writing the file,
  // the journal stays sealed and the file's next open finishes the rewrite.
  void apply(std::uint64_t newSize);

  // With `file` (open for reading and writing) held under its exclusive lock, or where its file
  // system keeps none: every journal of it that a writer killed part way left, in its journal
  // folders (`besideFolder` that of the name it was opened by, links resolved), where its attribute
  // says and where older builds put theirs, is finished, or set aside (removed) where it is one
  // that its writer never sealed or one left from before the file's present content, so that it
  // never keeps a later rewrite out. Only a journal that is a regular file of its own, owned by this
  // user or the file's owner, held by no living writer, whose record is sound and names this very
  // file (its file system, inode and birth time; for an older build's, the device and inode), and
  // whose data matches its checksum, is written into the file, and only while the file is as its
  // rewrite left it. False only while a living writer holds a journal of the file. Throws
  // std::system_error for a file that cannot be examined or written.
  static bool finishLeft(int file, const std::filesystem::path& besideFolder);

 private:
  void append(std::span<const std::byte> bytes);
  void extendTo(std::uint64_t offset, std::uint64_t length);
  void removeJournal() noexcept;

  int file_;
  std::filesystem::path path_;
  platform::os::UniqueFd folder_;  // the journal's folder, for flushing its entries
  platform::os::UniqueFd journal_;
  RewriteRecord record_;
  std::uint64_t dataLength_ = 0;
  bool applied_ = false;
};

}  // namespace tessaro::files
