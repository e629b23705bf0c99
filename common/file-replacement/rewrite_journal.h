#pragma once
// A rewrite in place that a kill cannot destroy. Rewriting a file in place (where no new file can
// stand in for it, stand_in.h) moves its bytes within it, so a writer killed part way would leave
// neither the old content nor the new. So the new bytes first go into a journal of their own (where
// journal_places.h puts it), which is sealed with its record (rewrite_record.h) and flushed to the
// device before the file's first byte changes; the file is then written from the journal, cut to
// its new size and flushed, and only then is the journal removed. A writer killed at any point
// leaves the file as it was with no sealed journal, or a sealed journal from which the next open of
// the file (finishInterruptedRewrite) writes the new content again, whole.
//
// The caller holds the file under its exclusive lock (flock) for the whole rewrite, and whoever
// finishes a journal takes that lock first: a journal found under the lock is one that a writer
// killed part way left behind.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/file-replacement/rewrite_record.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

class RewriteJournal {
 public:
  // Begins the journal of a rewrite of `file` (open for reading and writing, held under its
  // exclusive lock) in the first of its journal folders that takes a new file. Throws
  // std::system_error (EEXIST when a journal of the file is left that its next open could not
  // finish); the file is as it was.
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

  // Writes a sealed journal's new bytes into the file, cuts it to the record's new size and flushes
  // it to the device. Throws std::system_error.
  static void writeInto(int file, int journal, const RewriteRecord& record);

 private:
  void append(std::span<const std::byte> bytes);
  void extendTo(std::uint64_t offset, std::uint64_t length);
  void removeJournal() noexcept;

  int file_;
  std::filesystem::path path_;
  platform::os::UniqueFd journal_;
  RewriteRecord record_;
  std::uint64_t dataLength_ = 0;
  bool applied_ = false;
};

}  // namespace tessaro::files
