#pragma once
// Rewriting an open, locked file in place, so that it stays the same file: its other names (hard
// links), owner, group, mode and extended attributes are kept, also in a folder that takes no new
// files. Room for a longer content is reserved before the first byte changes, so that a full disk
// leaves the file as it was, and the new content is on the device before a rewrite is done.
//
// An edit that changes so little that a kill cannot tear it (FileEdit::fitsInPlace) changes only
// its new bytes, and a failed write puts back what they overwrote. Any other rewrite goes through a
// journal (common/file-replacement/rewrite_journal.h) that holds its new bytes before the file's
// first byte changes: a writer killed part way leaves the old content, or a journal from which the
// file's next open writes the new content whole. It is the way for files that no new file can stand
// in for (see file_replacement.h). While the file changes, readers of ours wait for the rewrite
// (common/file-replacement/in_place_mark.h).
#include <cstdint>
#include <string>

#include "decode-addon/files/file_edit.h"
#include "decode-addon/files/locked_file.h"

class FileRewrite {
 public:
  // The file must outlive the rewrite.
  explicit FileRewrite(const LockedFile& file) noexcept : file_(file.descriptor()) {}

  // Gives the file the edit's content. Throws std::system_error (ENOSPC, EFBIG for want of room,
  // which leaves the file as it was; a failure while the file changes leaves its journal to the
  // file's next open), std::invalid_argument for an edit whose runs of the file's own bytes are out
  // of order or past its end.
  void apply(const FileEdit& edit);

  // The edit with only the bytes it changes as new bytes: of each run of new bytes within the file's
  // end, the head and tail that equal the file's bytes at the same offsets become runs of its own,
  // and what lies past the end becomes a run of new bytes apart. An edit that moves the file's own
  // bytes is returned as it is. Its new bytes point into the edit's. Reads at most the edit's new
  // bytes within the file. Throws std::system_error.
  FileEdit withoutUnchangedBytes(const FileEdit& edit) const;

  // Replaces the content with that of the regular file at the UTF-8 path `source`, through a
  // journal. Throws std::system_error.
  void replaceWithFile(const std::string& source);

 private:
  std::uint64_t size() const;
  // Cuts the file to `size` bytes and flushes it to the device.
  void complete(std::uint64_t size);
  // Writes the edit's new bytes that start from `from` up to `to`.
  void writeNewBytes(const FileEdit& edit, std::uint64_t from, std::uint64_t to);
  // Writes the new bytes of an edit that moves nothing, putting back what they overwrote when a
  // write fails.
  void writeNewBytesUndoably(const FileEdit& edit, std::uint64_t previousSize);
  // Gives the file the edit's content through a journal.
  void applyThroughJournal(const FileEdit& edit);

  int file_;
};
