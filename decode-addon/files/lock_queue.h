#pragma once
// The queue of our waiters for a file's lock (locked_file.h), and the marks of our writers' holds,
// kept in range locks of the waiter's open file on bytes far past any file's end. Programs that lock
// the whole file with flock, as we do, never meet them. Programs that take an exclusive POSIX record
// lock of all its bytes (lockf, fcntl F_WRLCK with a length of 0 from the start) do, since ours are
// shared: such a lock waits while a waiter of ours waits for its turn and while a writer of ours
// writes or hands the turn on; it never waits for a reader of ours that holds the file's lock.
//
// Waiters take their turns in the order they came (their tickets): a writer after every writer that
// came before it, a reader after the writers that came before it, readers together. A writer that
// lets go gives the next turn to the readers that waited meanwhile, ahead of the writers that wait,
// and a reader that follows the name to a new file goes ahead of them there: so a read waits for at
// most the write it met, and a waiting writer for at most that write and the reads that met it. A
// holder that comes back for its next write comes after them all.
//
// A writer marks its hold with a range of a length of its own, so that a waiter sees when the holder
// changes, which the file's lock does not tell. Readers leave no mark: a writer waits for no reader
// that came after it, so the reads it waits for are those under way when it came or those that met
// the write before it. The mark of a writer that rewrites the file in place lies past all these
// ranges (common/file-replacement/in_place_mark.h).
#include <cstdint>
#include <optional>

class LockQueue {
 public:
  // When a waiter came, which orders the waiters of all processes.
  using Ticket = std::int64_t;
  static Ticket ticketNow() noexcept;

  // The place of a waiter that came at `ticket`, whose open file is `file` (readable for a reader,
  // writable for a writer).
  LockQueue(int file, bool reader, Ticket ticket) noexcept;
  ~LockQueue() { leave(); }
  LockQueue(LockQueue&& other) noexcept;
  LockQueue& operator=(LockQueue&& other) noexcept;
  LockQueue(const LockQueue&) = delete;
  LockQueue& operator=(const LockQueue&) = delete;

  // The same waiter's place at another open file of the file's name (a new file put in place),
  // taken at once: a writer keeps its turn there, a reader goes first, since it met the write.
  LockQueue movedTo(int file) const noexcept;

  // Called on a waiter's thread each time it has taken a place (at the file it opened, or at a new
  // file put in its place): from then on holders of ours that let go see it waiting, while before
  // it a thread held up between its call and its place is not in the queue at all. None unless
  // set; one set before threads or children that wait start holds for them.
  using PlaceTaken = void (*)() noexcept;
  static void observePlaces(PlaceTaken observer) noexcept;

  // Takes the place when it is not taken yet; whether this waiter may try the lock now. True also
  // where there is no queue to keep (a file system without range locks, another program's record
  // lock over it).
  bool tryPass() noexcept;
  void leave() noexcept;

  // Marks this writer, which got the file's lock, as its holder, until the mark is taken off or the
  // open file closed.
  void markHolder() noexcept;
  static void unmarkHolder(int file) noexcept;

  // The mark of a writer of ours that holds the file's lock, another open file than `file`; none when
  // none of ours does.
  static std::optional<std::int64_t> holderOf(int file) noexcept;
  // Whether a waiter of ours keeps a place at the file, another open file than `file`.
  static bool hasWaiter(int file) noexcept;
  // Whether a writer of ours that came before `ticket` waits for the file's lock, as for hasWaiter.
  static bool hasWriterBefore(int file, Ticket ticket) noexcept;
  // Whether a reader of ours that came before `ticket` waits at the file, as for hasWaiter.
  static bool hasReaderBefore(int file, Ticket ticket) noexcept;
  // Gives the readers of ours that came before `ticket` the next turn, until `file` (a writer's that
  // let go of the lock) closes.
  static void giveReadersTurn(int file, Ticket ticket) noexcept;

 private:
  LockQueue(int file, bool reader, Ticket ticket, bool first) noexcept;
  void takePlace() noexcept;
  // Whether a lock of another waiter of ours lies in the range.
  bool othersIn(std::int64_t offset, std::int64_t length) noexcept;

  int file_;
  bool reader_;
  Ticket ticket_;
  std::int64_t length_;
  // A reader that goes ahead of the writers that wait.
  bool first_;
  bool placed_ = false;
  bool open_ = false;
};
