#pragma once
// A file read by its path under its shared lock (locked_file.h), held for the whole read and not only
// while the file is opened, so that no writer of ours rewrites the file in place while it is read (a
// tag that outgrows its room moves the audio within a file that has other names). A long read must
// not hold up a write, though: once the file is open, a reader that has read on for a moment lets a
// writer of ours that has waited for a moment have its turn before its next read of the file's bytes,
// and takes the lock again behind it.
//
// The file may have changed meanwhile. A change is looked for in the file's stamp (file_stamp.h);
// where it shows (and after a writer's turn where the file was written so shortly before it was
// opened that a write in the same tick of the file system's clock could have kept the stamp), every
// byte read so far is read again: while all hold what the reads got (a tag edited beside the audio,
// a tag added at the end), the file is taken as it now is and read on, and what is read is what a
// read of the file as it now is gives; otherwise every later read fails (`changed`), so that nothing
// read before and after a change is mixed, and the work that read it is made again (read_attempt.h).
// A file that no name leads to any more (a writer put a new one in its place) keeps what it held.
// The stamp is also looked at while the lock is held, for programs that write without locking. The
// lock is let go at the end of the file too, and when the work's reads are done; a reader that comes
// back takes it again and finds the file as it was, or changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode-addon/files/file_stamp.h"
#include "decode-addon/files/locked_file.h"

class GuardedRead {
 public:
  // Opens the file at the UTF-8 path for reading and waits for its lock (LockedFile::forReading,
  // which waits for a rewrite in place however long it takes while it shows progress, and past the
  // patience otherwise reads the file without the lock). Throws std::system_error for the open
  // (StalledRewrite where the rewrite shows no progress), and LongWaitAhead as LockedFile does.
  static std::shared_ptr<GuardedRead> open(const std::string& path);

  GuardedRead(const GuardedRead&) = delete;
  GuardedRead& operator=(const GuardedRead&) = delete;

  const std::string& path() const noexcept { return path_; }
  // The file's stamp as its reads take it: when it was opened, under its lock, or that of the last
  // change that left every byte read so far as it was.
  FileStamp stamp() const;

  // Reads up to the buffer's size at the offset: the count, 0 at the end of the file; none once the
  // file changed. From 50 ms after the file was opened (or the lock taken again) on, it first gives a
  // writer of ours that has waited 50 ms its turn, and takes the lock again behind it. Throws
  // std::system_error for a failed read.
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> buffer);
  // The file's size now. Throws std::system_error.
  std::uint64_t size() const;

  // The reader has opened the file (its container, its streams): from now on the lock is let go for
  // a writer that waits and at the end of the file. While it opens it holds the lock throughout.
  void opened() noexcept;
  // Another read of the same work is about to open the file, which may wait behind a writer of ours
  // that waits for this one: the lock is let go, as for a writer's turn.
  void stepAside() noexcept;
  // Whether a writer of ours may have had its turn since the last read.
  bool writerHadTurn() const noexcept;
  // The work's reads are done: the lock is let go, once the file was found as it was read where a
  // writer had its turn since the last read.
  void finish() noexcept;
  bool changed() const noexcept;

 private:
  // A run of bytes that reads got one after another, and their checksum.
  struct Got {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t checksum = 0;
  };

  GuardedRead(std::string path, LockedFile file, FileStamp opened, bool racy) noexcept;
  // Whether the file may be read on; takes the lock again after a writer's turn. Under mutex_.
  bool readOn() noexcept;
  // Whether the file holds what was read from it, its stamp taken as it now is then; marks it changed
  // otherwise. Under mutex_.
  bool holds(bool afterWriterTurn) noexcept;
  // Whether every byte read so far holds what the reads got. Under mutex_.
  bool readsHold() const;
  void record(std::uint64_t offset, std::span<const std::byte> bytes);

  const std::string path_;
  mutable std::mutex mutex_;
  LockedFile file_;
  FileStamp accepted_;
  // Read under its lock from its opening on; otherwise (another kept the lock past the patience, or
  // the file system keeps no locks) read as it is, any change of its stamp looked at.
  const bool guarded_;
  // Its stamp was given so shortly before it was taken that a write after it might keep it.
  bool racy_;
  // A writer of ours may have had its turn since the lock was let go.
  bool writerHadTurn_ = false;
  bool opening_ = true;
  // Before this, the reader keeps the lock for a writer of ours that waits.
  LockedFile::Clock::time_point turnFrom_{};
  // Where the file was found to end once it was open.
  std::optional<std::uint64_t> end_;
  bool changed_ = false;
  std::vector<Got> got_;
};
