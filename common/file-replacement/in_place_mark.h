#pragma once
// The mark of a rewrite in place. A writer that changes a file's bytes where they lie (a tag write
// in place, a journal applied at the next open, rewrite_journal.h) leaves the file whole only before
// and after, so it holds this mark, besides the file's exclusive lock, for the whole write: a shared
// range lock of its open file on one byte far past any file's end. A reader that meets the file's
// lock held waits while another open file holds the mark, however long that takes while the rewrite
// shows progress (rewrite_progress.h), instead of reading the file without the lock once its
// patience is spent. Programs that lock whole files with
// flock never meet it; the ranges of decode-addon's waiters' queue (lock_queue.h) lie before it.
#include <cstdint>

#include "platform/os/descriptors/file_lock.h"

namespace tessaro::files {

class InPlaceMark {
 public:
  static constexpr platform::os::ByteRange kRange{std::int64_t{7} << 60, 1};

  // Marks the file through its open file `file` until the mark is destroyed or the open file closed.
  // A file system that keeps no range locks keeps no mark.
  explicit InPlaceMark(int file) noexcept;
  ~InPlaceMark();
  InPlaceMark(const InPlaceMark&) = delete;
  InPlaceMark& operator=(const InPlaceMark&) = delete;

  // Whether an open file of the file other than `file` holds the mark.
  static bool isHeldElsewhere(int file) noexcept;

 private:
  int file_;
};

}  // namespace tessaro::files
