#include "decode-addon/files/locked_file.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/rewrite_progress.h"
#include "common/file-replacement/stalled_rewrite.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "decode-addon/files/lock_queue.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/positional_read.h"

namespace {

namespace os = tessaro::platform::os;
using Clock = LockedFile::Clock;

constexpr std::chrono::milliseconds kFirstPause{1};
// Short, since a waiter at the front of the queue learns only by trying that the holder let go.
constexpr std::chrono::milliseconds kLongestPause{10};
// A reader that waits for another's rewrite in place, which may take long, looks more seldom, so that
// many such waits cost little; still well within the moment a writer of ours gives its waiting
// readers to take their turn as it lets go.
constexpr std::chrono::milliseconds kLongestRewritePause{100};
// How long a writer that lets go waits, at most, for the waiters it hands over to.
constexpr std::chrono::milliseconds kLongestHandOver{250};

// What ends this thread's waits (LockedFile::WaitsEndWith); none by default.
thread_local const std::atomic<bool>* waitsEnd = nullptr;

bool waitsEnded() noexcept { return waitsEnd != nullptr && waitsEnd->load(std::memory_order_relaxed); }

void failWhereWaitsEnded(const std::string& path) {
  if (waitsEnded()) throw std::system_error(ECANCELED, std::generic_category(), path);
}

// Finishes a rewrite in place that a kill stopped, before anyone reads or writes the file: true where
// another rewrote the file in place meanwhile, whose end the caller waits for and finishes the file
// behind, since that may be the application of a journal that fails and leaves the file torn.
bool finishedLeavingRewrite(const std::string& path) {
  const tessaro::files::Finish finish =
      waitsEnd == nullptr ? tessaro::files::finishInterruptedRewrite(path)
                          : tessaro::files::finishInterruptedRewrite(path, tessaro::files::LockWait::brief, waitsEnded);
  if (finish == tessaro::files::Finish::cancelled) failWhereWaitsEnded(path);
  return finish == tessaro::files::Finish::leftToRewriteInPlace;
}

// Opens the file once a rewrite that a kill stopped is finished; `rewriteSeen` set where the file was
// left to another's rewrite in place (finishedLeavingRewrite).
os::UniqueFd openRegular(const std::string& path, tessaro::paths::FileAccess access, bool& rewriteSeen) {
  if (finishedLeavingRewrite(path)) rewriteSeen = true;
  os::UniqueFd file(tessaro::paths::openDescriptor(path, access));
  if (!file) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "open failed");
  return file;
}

bool isLockless(const std::system_error& error) {
  return error.code() == std::errc::no_lock_available || error.code() == std::errc::operation_not_supported;
}

// When a lock of each path was last let go of in this process: a wait that follows, such as a write
// whose turn came behind this process's own writes of the file, measures its patience from there.
class Releases {
 public:
  void record(const std::string& path) {
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(times_, [&](const auto& entry) { return now - entry.second > LockedFile::kPatience; });
    times_[path] = now;
  }

  std::optional<Clock::time_point> last(const std::string& path) {
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto found = times_.find(path);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> times_;
};

Releases& releases() {
  // Never destroyed: a read on a thread of its own may still wait while the program exits.
  static Releases& instance = *new Releases;
  return instance;
}

// However often the holder changes, a wait ends within this many patiences of its start, so that
// another program that writes the file without end holds up no call for ever.
constexpr int kMostPatiences = 12;

// When a wait gives up: `patience` past the last change of holder, and not before the caller's
// deadline.
class Deadline {
 public:
  Deadline(const std::string& path, Clock::time_point deadline, Clock::duration patience)
      : start_(Clock::now()),
        at_(std::max(deadline, start_ + LockedFile::kLastTries)),
        wanted_(at_),
        latest_(start_ + kMostPatiences * patience),
        patience_(patience) {
    if (const std::optional<Clock::time_point> released = releases().last(path)) renewFrom(*released);
  }

  // The holder changed: the wait for the new one starts now.
  void renew() { renewFrom(Clock::now()); }
  // A rewrite in place that a reader waited for ended: the wait behind it starts anew.
  void restart() {
    latest_ = std::max(latest_, Clock::now() + kMostPatiences * patience_);
    renew();
  }
  Clock::time_point at() const { return at_; }

  // Why a wait that reached the deadline failed: one holder kept the lock for the whole patience, or
  // holders took their turns, each for less, until the bound of all waits.
  FileLockTimeout timeout(const std::string& path) const {
    if (wanted_ > at_) return FileLockTimeout::heldInTurns(path, at_ - start_);
    return FileLockTimeout::heldByOne(path, patience_);
  }

 private:
  void renewFrom(Clock::time_point change) {
    wanted_ = std::max(wanted_, change + patience_);
    at_ = std::max(at_, std::min(wanted_, latest_));
  }

  Clock::time_point start_;
  Clock::time_point at_;
  // The deadline without the bound of all waits.
  Clock::time_point wanted_;
  Clock::time_point latest_;
  Clock::duration patience_;
};

// This thread's readers give waits for another's rewrite in place to a thread of their own.
thread_local bool longWaitsElsewhere = false;

// Whether a reader waits on past its deadline: while a writer rewrites the file in place (InPlaceMark),
// which reads whole only before and after, and shows progress. Once such a rewrite was seen, its end
// gives the wait a new patience. A writer's wait notes such a rewrite too, without waiting on for it.
class InPlaceWait {
 public:
  // `seen`: a rewrite in place was seen before, by the open or by the wait that this one goes on with.
  InPlaceWait(int file, bool reader, Deadline& deadline, const std::string& path, bool seen = false) noexcept
      : file_(file), reader_(reader), deadline_(deadline), path_(path), seen_(seen) {}

  void moveTo(int file) noexcept {
    file_ = file;
    progress_.reset();
  }
  // Throws tessaro::files::StalledRewrite once the rewrite has shown no progress for its patience.
  bool waitsOn() {
    const bool now = tessaro::files::InPlaceMark::isHeldElsewhere(file_);
    if (now) seen_ = true;
    if (!reader_) return false;
    if (now) {
      if (!progress_) progress_.emplace(file_);
      if (progress_->stalled()) throw tessaro::files::StalledRewrite(path_);
    } else {
      progress_.reset();
    }
    if (rewriting_ && !now) deadline_.restart();
    rewriting_ = now;
    return now;
  }
  // Whether a rewrite in place was seen since the last call.
  bool seenOnce() noexcept { return std::exchange(seen_, false); }
  void noteSeen() noexcept { seen_ = true; }

 private:
  int file_;
  bool reader_;
  Deadline& deadline_;
  const std::string& path_;
  // Of the rewrite seen now, from when it was first seen.
  std::optional<tessaro::files::RewriteProgress> progress_;
  bool rewriting_ = false;
  bool seen_;
};

}  // namespace

// A reader's wait that leaves its thread: the file it opened, with its place in the queue, which is
// left before the file closes.
struct LongWaitAhead::Place {
  Place(std::string path, os::UniqueFd file, LockQueue queue) noexcept
      : path(std::move(path)), file(std::move(file)), queue(std::move(queue)) {}
  std::string path;
  os::UniqueFd file;
  LockQueue queue;
};

namespace {

// The place that this thread's next reader of its path takes up (LockedFile::WaitTakenUp).
thread_local std::shared_ptr<LongWaitAhead::Place> placeToTakeUp;

// Waits in turn, at its place in the queue, for the lock of `file`, opened by `path`, and takes it:
// true once it is had, false at the deadline, which a reader passes while a writer of ours rewrites
// the file in place and shows progress. It goes on to the new file that a writer before it put in
// place, keeping its place in the queue, so that a reader too reads what the write it waited for
// wrote. Where a rewrite in place was seen (`rewriteSeen`: by the open, or before this wait took
// over), the file's open finishes it once the lock is had, where its writer was killed part way or
// it was the application of a journal that failed, before the file is read or written. Throws
// std::system_error (that of a new file's open; for the lock, where the file system keeps none;
// StalledRewrite; UnmendedRewrite, for a file so left torn that cannot be mended now), and
// LongWaitAhead, with the file and its place, where a reader meets a rewrite in place on a thread
// whose long waits go elsewhere.
bool waitTurn(const std::string& path, os::UniqueFd& file, LockQueue& queue, bool writer, Deadline& deadline,
              bool rewriteSeen = false) {
  const tessaro::paths::FileAccess access =
      writer ? tessaro::paths::FileAccess::ReadWrite : tessaro::paths::FileAccess::ReadOnly;
  InPlaceWait inPlace(file.get(), !writer, deadline, path, rewriteSeen);
  std::optional<std::int64_t> holder = LockQueue::holderOf(file.get());
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (!tessaro::files::namesFile(path, file.get(), tessaro::files::NameLookup::throughLinks)) {
      // The holder put a new file in place and is done.
      bool nextRewriteSeen = false;
      os::UniqueFd next = openRegular(path, access, nextRewriteSeen);
      // The place at the new file is taken before the old one is left.
      LockQueue nextQueue = queue.movedTo(next.get());
      queue = std::move(nextQueue);
      file = std::move(next);
      inPlace.moveTo(file.get());
      if (nextRewriteSeen) inPlace.noteSeen();
      holder = LockQueue::holderOf(file.get());
      deadline.renew();
      pause = kFirstPause;
      continue;
    }
    if (queue.tryPass() && (writer ? os::tryLockExclusively(file.get()) : os::tryLockShared(file.get()))) {
      if (!inPlace.seenOnce()) {
        if (tessaro::files::namesFile(path, file.get(), tessaro::files::NameLookup::throughLinks)) {
          if (writer) queue.markHolder();
          return true;
        }
        os::unlock(file.get());  // a new file took the name meanwhile
        continue;
      }
      // The rewrite ended, or its writer died and left its journal to the file's next open; or it was
      // a journal's application that failed and left the file torn, which this open refuses.
      os::unlock(file.get());
      if (!finishedLeavingRewrite(path)) continue;
      inPlace.noteSeen();  // another rewrites it in place again: waited for as any holder
    }
    if (const std::optional<std::int64_t> seen = LockQueue::holderOf(file.get()); seen != holder) {
      holder = seen;
      deadline.renew();
    }
    const bool rewritten = inPlace.waitsOn();
    if (rewritten && longWaitsElsewhere) {
      throw LongWaitAhead(std::make_shared<LongWaitAhead::Place>(path, std::move(file), std::move(queue)));
    }
    failWhereWaitsEnded(path);
    const Clock::time_point now = Clock::now();
    if (now >= deadline.at() && !rewritten) return false;
    if (!rewritten) pause = std::min(pause, kLongestPause);
    std::this_thread::sleep_for(rewritten ? pause : std::min<Clock::duration>(pause, deadline.at() - now));
    pause = std::min(pause * 2, rewritten ? kLongestRewritePause : kLongestPause);
  }
}

// Called by a writer as it lets go of the lock of `file`, so that the waiters of ours that came while
// it held the lock go before whoever comes after: where it put a new file in place (`replaced`), those
// at the old file, until they have moved on to the new one; otherwise the readers that wait, until
// they have the lock. It lets go first and waits for them, for a moment at most.
void handOver(int file, bool replaced) noexcept {
  const LockQueue::Ticket now = LockQueue::ticketNow();
  const auto waiting = [&] { return replaced ? LockQueue::hasWaiter(file) : LockQueue::hasReaderBefore(file, now); };
  if (!waiting()) return;
  LockQueue::unmarkHolder(file);
  try {
    os::unlock(file);
  } catch (const std::system_error&) {
    return;
  }
  if (!replaced) LockQueue::giveReadersTurn(file, now);
  const Clock::time_point end = Clock::now() + kLongestHandOver;
  std::chrono::milliseconds pause = kFirstPause;
  while (waiting() && Clock::now() < end) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

std::string secondsOf(Clock::duration duration) {
  std::ostringstream text;
  text << std::chrono::duration<double>(duration).count();
  return text.str();
}

}  // namespace

LockedFile::LongWaitsElsewhere::LongWaitsElsewhere() noexcept : outer_(std::exchange(longWaitsElsewhere, true)) {}

LockedFile::LongWaitsElsewhere::~LongWaitsElsewhere() { longWaitsElsewhere = outer_; }

LockedFile::WaitsEndWith::WaitsEndWith(const std::atomic<bool>& ended) noexcept
    : outer_(std::exchange(waitsEnd, &ended)) {}

LockedFile::WaitsEndWith::~WaitsEndWith() { waitsEnd = outer_; }

LockedFile::WaitTakenUp::WaitTakenUp(std::shared_ptr<LongWaitAhead::Place> place) noexcept
    : outer_(std::exchange(placeToTakeUp, std::move(place))) {}

LockedFile::WaitTakenUp::~WaitTakenUp() { placeToTakeUp = std::move(outer_); }

FileLockTimeout FileLockTimeout::heldByOne(const std::string& path, Clock::duration patience) {
  return FileLockTimeout(path + " stays locked by another writer (flock) for more than " + secondsOf(patience) + " s");
}

FileLockTimeout FileLockTimeout::heldInTurns(const std::string& path, Clock::duration waited) {
  return FileLockTimeout(path + " stays locked by other writers (flock), one after another, for more than " +
                         secondsOf(waited) + " s");
}

LockedFile LockedFile::forWriting(const std::string& path, Clock::time_point deadline, Clock::duration patience) {
  const LockQueue::Ticket came = LockQueue::ticketNow();
  Deadline wait(path, deadline, patience);
  bool rewriteSeen = false;
  os::UniqueFd file = openRegular(path, tessaro::paths::FileAccess::ReadWrite, rewriteSeen);
  LockQueue queue(file.get(), false, came);
  try {
    if (!waitTurn(path, file, queue, true, wait, rewriteSeen)) throw wait.timeout(path);
  } catch (const tessaro::files::UnmendedRewrite&) {
    throw;  // whatever its code, no lock's
  } catch (const std::system_error& error) {
    // Where the file system keeps no locks, writes exclude each other only within this process.
    if (isLockless(error)) return LockedFile(std::move(file), path, true, false);
    throw;
  }
  return LockedFile(std::move(file), path, true, true);
}

LockedFile LockedFile::forReading(const std::string& path, Clock::time_point deadline, Clock::duration patience) {
  const LockQueue::Ticket came = LockQueue::ticketNow();
  Deadline wait(path, deadline, patience);
  os::UniqueFd file;
  std::optional<LockQueue> queue;
  bool rewriteSeen = false;
  if (placeToTakeUp && placeToTakeUp->path == path) {
    // The wait that left another thread goes on here, the rewrite it met seen.
    const std::shared_ptr<LongWaitAhead::Place> place = std::exchange(placeToTakeUp, nullptr);
    file = std::move(place->file);
    queue.emplace(std::move(place->queue));
    rewriteSeen = true;
  } else {
    file = openRegular(path, tessaro::paths::FileAccess::ReadOnly, rewriteSeen);
    queue.emplace(file.get(), true, came);
  }
  bool locked = false;
  try {
    locked = waitTurn(path, file, *queue, false, wait, rewriteSeen);
  } catch (const tessaro::files::UnmendedRewrite&) {
    throw;  // whatever its code, no lock's
  } catch (const std::system_error& error) {
    if (!isLockless(error)) throw;
  }
  return LockedFile(std::move(file), path, false, locked);
}

bool LockedFile::letWaitingWriterIn(Clock::duration waited) noexcept {
  if (!locked_ || writer_) return false;
  const LockQueue::Ticket came =
      LockQueue::ticketNow() - std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  if (!LockQueue::hasWriterBefore(file_.get(), std::max<LockQueue::Ticket>(came, 1))) return false;
  letGo();
  return true;
}

void LockedFile::letGo() noexcept {
  if (!locked_ || writer_) return;
  try {
    os::unlock(file_.get());
  } catch (const std::system_error&) {
    // The lock goes with the open file when it closes.
  }
  locked_ = false;
  try {
    releases().record(path_);
  } catch (const std::exception&) {
  }
}

bool LockedFile::takeTurnAgain(Clock::time_point deadline, bool& rewrittenInPlace) {
  rewrittenInPlace = false;
  if (locked_ || writer_) return locked_;
  Deadline wait(path_, deadline, kPatience);
  LockQueue queue(file_.get(), true, LockQueue::ticketNow());
  InPlaceWait inPlace(file_.get(), true, wait, path_, false);
  std::optional<std::int64_t> holder = LockQueue::holderOf(file_.get());
  std::chrono::milliseconds pause = kFirstPause;
  try {
    for (;;) {
      if (queue.tryPass() && os::tryLockShared(file_.get())) {
        if (!inPlace.seenOnce()) {
          locked_ = true;
          return true;
        }
        // Another rewrote the file in place meanwhile: one whose writer was killed part way is
        // finished before the file is read again, as at an open, and the reader looks at the file.
        rewrittenInPlace = true;
        os::unlock(file_.get());
        if (finishedLeavingRewrite(path_)) inPlace.noteSeen();
        continue;
      }
      if (const std::optional<std::int64_t> seen = LockQueue::holderOf(file_.get()); seen != holder) {
        holder = seen;
        wait.renew();
      }
      const bool rewritten = inPlace.waitsOn();
      failWhereWaitsEnded(path_);
      const Clock::time_point now = Clock::now();
      if (now >= wait.at() && !rewritten) return false;
      std::this_thread::sleep_for(rewritten ? pause : std::min<Clock::duration>(pause, wait.at() - now));
      pause = std::min(pause * 2, kLongestPause);
    }
  } catch (const std::system_error&) {
    return false;  // a file system that keeps no locks any more, or a rewrite in place that stalled
  }
}

LockedFile::~LockedFile() { release(); }

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    writer_ = other.writer_;
    locked_ = other.locked_;
  }
  return *this;
}

void LockedFile::release() noexcept {
  if (!file_) return;
  if (locked_ && writer_) {
    handOver(file_.get(), !tessaro::files::namesFile(path_, file_.get(), tessaro::files::NameLookup::throughLinks));
  }
  file_.reset();
  if (!locked_) return;
  try {
    releases().record(path_);
  } catch (const std::exception&) {
    // Without the record, a wait that follows measures its patience from its own start.
  }
}

std::uint64_t LockedFile::size() const { return os::fileSize(file_.get()); }

bool LockedFile::isNamedBy(const std::string& path) const noexcept {
  return tessaro::files::namesFile(path, file_.get(), tessaro::files::NameLookup::throughLinks);
}
