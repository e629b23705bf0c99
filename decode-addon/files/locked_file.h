#pragma once
// A regular file opened by its UTF-8 path under its lock (flock on the open file): every writer of
// the file holds the exclusive lock for its whole write, and a reader the shared one while it reads,
// so that a reader never sees the bytes of a tag half written in place while readers do not wait for
// each other. It excludes other opens of the file in this process and in others,
// whichever of its names they opened.
//
// Our waiters take their turns (lock_queue.h): a holder that lets go and comes back for its next
// write finds the waiters that came meanwhile ahead of it, readers as well as writers, and readers
// that keep coming go after a writer that waits. A lock that another keeps is waited for until a
// deadline only, so that no caller waits without a bound on a program that holds the file for long.
// The deadline measures one holder's hold, not the wait behind several: each change of holder that
// the waiter sees (another holder of ours, one of ours after another program or the other way round,
// a new file put in place, a lock of the file let go in this process) moves it to the patience past
// that; however often the holder changes, a wait ends within twelve patiences, and says so. A reader
// waits on for a writer that rewrites the file in place, ours or the application of a journal at an
// open (common/file-replacement/in_place_mark.h), however long it takes while the rewrite shows
// progress (common/file-replacement/rewrite_progress.h); once it shows none for a while (a writer
// stopped, or hanging on a stalled share), the reader fails, naming the file (StalledRewrite). A
// thread of the runtime's pool does not wait so at all: its reader gives the wait, with its place in
// the queue, to a thread of its own (LongWaitsElsewhere).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/os/descriptors/unique_fd.h"

// The lock stayed with others until the deadline; the text names the file and the lock.
class FileLockTimeout : public std::runtime_error {
 public:
  // One holder kept the lock for the whole patience.
  static FileLockTimeout heldByOne(const std::string& path, std::chrono::steady_clock::duration patience);
  // Holders took their turns, each for less than the patience, for as long as any wait lasts.
  static FileLockTimeout heldInTurns(const std::string& path, std::chrono::steady_clock::duration waited);

 private:
  using std::runtime_error::runtime_error;
};

// Thrown by a reader that would wait for another's rewrite in place, on a thread whose long waits go
// elsewhere (LockedFile::LongWaitsElsewhere): its work gives the thread back at once and is made
// again, from the start, on a thread of its own (js/track_worker.h), so that no thread of the
// runtime's pool waits for another program. It carries the reader's open file with its place in the
// file's queue, which the same read takes up there (LockedFile::WaitTakenUp): the reader keeps its
// turn among the file's readers and writers wherever it waits. No std::exception, so that no handler
// of a work's failures takes it for one.
class LongWaitAhead {
 public:
  struct Place;
  explicit LongWaitAhead(std::shared_ptr<Place> place) noexcept : place_(std::move(place)) {}
  const std::shared_ptr<Place>& place() const noexcept { return place_; }

 private:
  std::shared_ptr<Place> place_;
};

class LockedFile {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a call waits, from its start or from the last change of holder, for a lock that
  // another holds.
  static constexpr std::chrono::seconds kPatience{5};
  // How long a write still tries once its deadline has passed while it waited its turn behind the
  // writes before it: a reader holds the lock only for a moment, which fails no write.
  static constexpr std::chrono::milliseconds kLastTries{250};

  // While it lives, the readers that this thread opens (forReading) throw LongWaitAhead where they
  // would wait for another's rewrite in place.
  class LongWaitsElsewhere {
   public:
    LongWaitsElsewhere() noexcept;
    ~LongWaitsElsewhere();
    LongWaitsElsewhere(const LongWaitsElsewhere&) = delete;
    LongWaitsElsewhere& operator=(const LongWaitsElsewhere&) = delete;

   private:
    bool outer_;
  };

  // While it lives, this thread's waits for a file's lock, and for another's rewrite in place, end
  // at once once `ended` is set (the program or its environment ends), failing with ECANCELED.
  class WaitsEndWith {
   public:
    explicit WaitsEndWith(const std::atomic<bool>& ended) noexcept;
    ~WaitsEndWith();
    WaitsEndWith(const WaitsEndWith&) = delete;
    WaitsEndWith& operator=(const WaitsEndWith&) = delete;

   private:
    const std::atomic<bool>* outer_;
  };

  // While it lives, the first reader of the place's path that this thread opens (forReading) goes on
  // with the wait that left another thread (LongWaitAhead), at its place in the queue, instead of
  // coming anew; an untaken place is left with it.
  class WaitTakenUp {
   public:
    explicit WaitTakenUp(std::shared_ptr<LongWaitAhead::Place> place) noexcept;
    ~WaitTakenUp();
    WaitTakenUp(const WaitTakenUp&) = delete;
    WaitTakenUp& operator=(const WaitTakenUp&) = delete;

   private:
    std::shared_ptr<LongWaitAhead::Place> outer_;
  };

  // Opens the file (a link followed) for reading and writing and waits for its lock until the
  // deadline (moved on by `patience` past each change of holder), or for kLastTries when the deadline
  // is nearer. A writer that put a new file in its place meanwhile leaves the name to that file, whose
  // lock is then waited for in the same turn. A rewrite in place seen meanwhile is finished, as for a
  // reader below, once the lock is had. A file system that keeps no locks leaves the file unlocked.
  // Throws FileLockTimeout, or std::system_error for the open (EACCES for a file that takes no writes,
  // EISDIR for a folder, EINVAL for what is no regular file; tessaro::files::UnmendedRewrite, naming
  // the file, for one torn that cannot be mended now).
  static LockedFile forWriting(const std::string& path, Clock::time_point deadline,
                               Clock::duration patience = kPatience);

  // Opens the file for reading and waits for its shared lock until the deadline, as above, going on to
  // a new file put in its place meanwhile as a writer does. While a writer of ours rewrites the file in
  // place, which leaves it whole only once done, the wait goes on however long that takes while the
  // rewrite shows progress, and the patience starts anew behind it; a rewrite whose writer was killed
  // part way is then finished (finishInterruptedRewrite) before the file is read, and a file that such
  // a rewrite left torn (another open's application of a journal that failed) is refused, as an open
  // refuses it (tessaro::files::UnmendedRewrite), whichever open came first. Past the deadline
  // otherwise (another program holds the lock, or one of ours that puts a new file in place and
  // leaves the old one, this open one, whole), the file is read without the lock. Throws
  // std::system_error for the open, tessaro::files::StalledRewrite (one too), naming the file, for a
  // rewrite in place that shows no progress for its patience, and LongWaitAhead as said above.
  static LockedFile forReading(const std::string& path, Clock::time_point deadline,
                               Clock::duration patience = kPatience);

  // Lets go of the lock. A writer then waits, for a moment at most, until the waiters of ours that
  // came while it held the lock have taken their turn (readers) or moved on to the new file it put in
  // place, so that its own next write comes after them.
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept = default;
  LockedFile& operator=(LockedFile&& other) noexcept;

  // For a reader that holds the lock for a whole read (guarded_read.h) and lets writers in midway.
  bool holdsLock() const noexcept { return locked_; }
  // Lets go of the lock when a writer of ours has waited for the file for `waited` or longer; whether
  // it did.
  bool letWaitingWriterIn(Clock::duration waited = Clock::duration::zero()) noexcept;
  void letGo() noexcept;
  // Waits in turn, as a reader that comes now, for the lock of the file it holds open (not of a new
  // file put in its place), until the deadline moved on as above and past it while a writer of ours
  // rewrites the file in place and shows progress; whether it has it then. `rewrittenInPlace` says
  // whether it waited out such a rewrite, which may have kept the file's stamp: one that a kill
  // stopped is finished first, as at an open (false where that cannot be done now).
  bool takeTurnAgain(Clock::time_point deadline, bool& rewrittenInPlace);

  int descriptor() const noexcept { return file_.get(); }
  std::uint64_t size() const;
  // Whether the path (a link followed) still names this file.
  bool isNamedBy(const std::string& path) const noexcept;

 private:
  LockedFile(tessaro::platform::os::UniqueFd file, std::string path, bool writer, bool locked) noexcept
      : file_(std::move(file)), path_(std::move(path)), writer_(writer), locked_(locked) {}
  void release() noexcept;

  tessaro::platform::os::UniqueFd file_;
  std::string path_;
  bool writer_;
  bool locked_;
};
