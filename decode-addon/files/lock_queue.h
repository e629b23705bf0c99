#pragma once
// The queue of our waiters for a file's lock (locked_file.h), and the marks of our holders, kept in
// range locks of the waiter's open file on bytes far past any file's end, where other programs
// neither see nor take them: they lock the whole file (flock), which range locks do not meet.
//
// A waiter takes its place at the turnstile as soon as no other waiter holds it, and keeps it until
// the file's lock is its own; whoever wants the lock, a holder that comes back for its next write as
// well, passes the turnstile first, so that a holder that lets go never takes the lock again before
// the waiter that was there. Writers pass one at a time, readers together.
//
// A holder marks its hold with a range of a length of its own, so that a waiter sees when the
// holder changes, which the file's lock does not tell.
#include <cstdint>
#include <optional>

class LockQueue {
 public:
  // The place of a waiter whose open file is `file` (readable for a reader, writable for a writer).
  LockQueue(int file, bool reader) noexcept;
  ~LockQueue() { leave(); }
  LockQueue(LockQueue&& other) noexcept;
  LockQueue& operator=(LockQueue&& other) noexcept;
  LockQueue(const LockQueue&) = delete;
  LockQueue& operator=(const LockQueue&) = delete;

  // Takes the place when no other waiter holds it; true once this waiter may try the lock, also
  // where there is no turnstile to pass (a file system without range locks, another program's range
  // lock over it). Once passed, stays so.
  bool tryPass() noexcept;
  void leave() noexcept;

  // Marks this waiter, which got the file's lock, as its holder, until the mark is taken off or the
  // open file closed.
  void markHolder() noexcept;
  static void unmarkHolder(int file) noexcept;

  // The mark of a holder of ours of the file's lock, another open file than `file`; none when none
  // of ours holds it.
  static std::optional<std::int64_t> holderOf(int file) noexcept;
  // The mark of a waiter of ours that holds the turnstile, as for holderOf.
  static std::optional<std::int64_t> waiterAt(int file) noexcept;

 private:
  int file_;
  bool reader_;
  std::int64_t length_;
  bool placed_ = false;
  bool open_ = false;
};
