#include "decode-addon/files/lock_queue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/file-replacement/in_place_mark.h"
#include "platform/os/descriptors/file_lock.h"

namespace {

namespace os = tessaro::platform::os;

constexpr std::int64_t kLongest = std::int64_t{1} << 30;
// Far past the end of any file, each area with room for a ticket's offset: the places of waiting
// writers and readers, one byte each at the offset of the waiter's ticket; the readers' turns that
// writers give as they let go, at the offset of the moment they did; the place that readers who go
// first share; the marks of holders. The mark of a rewrite in place follows them.
constexpr std::int64_t kArea = std::int64_t{1} << 60;
constexpr std::int64_t kWriters = 2 * kArea;
constexpr std::int64_t kReaders = 3 * kArea;
constexpr std::int64_t kTurns = 4 * kArea;
constexpr os::ByteRange kFirstReaders{5 * kArea, 1};
constexpr os::ByteRange kHolders{6 * kArea, kLongest};
static_assert(kHolders.offset + kHolders.length <= tessaro::files::InPlaceMark::kRange.offset);

std::atomic<LockQueue::PlaceTaken> placeObserver{nullptr};

// A length that the holders before and after this one are all but sure not to have.
std::int64_t lengthOfNewWaiter() noexcept {
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t mixed = (static_cast<std::uint64_t>(::getpid()) << 32) ^ count.fetch_add(1, std::memory_order_relaxed) ^
                        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64's finaliser
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
  mixed ^= mixed >> 31;
  return 1 + static_cast<std::int64_t>(mixed % static_cast<std::uint64_t>(kLongest));
}

// The length of a lock of ours in the area, another open file's than `file`.
std::optional<std::int64_t> markIn(int file, os::ByteRange area) noexcept {
  try {
    const std::optional<os::RangeHolder> holder = os::rangeHolder(file, area);
    if (holder && holder->byOpenFile) return holder->range.length;
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

void unlockArea(int file, os::ByteRange area) noexcept {
  try {
    os::unlockRange(file, area);
  } catch (const std::system_error&) {
    // The locks go with the open file when it closes.
  }
}

}  // namespace

LockQueue::Ticket LockQueue::ticketNow() noexcept {
  // The time since boot, which every process reads alike.
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return std::clamp<std::int64_t>(nanoseconds, 1, kArea - 1);
}

void LockQueue::observePlaces(PlaceTaken observer) noexcept {
  placeObserver.store(observer, std::memory_order_relaxed);
}

LockQueue::LockQueue(int file, bool reader, Ticket ticket) noexcept : LockQueue(file, reader, ticket, false) {}

LockQueue::LockQueue(int file, bool reader, Ticket ticket, bool first) noexcept
    : file_(file), reader_(reader), ticket_(ticket), length_(lengthOfNewWaiter()), first_(first) {}

LockQueue::LockQueue(LockQueue&& other) noexcept
    : file_(other.file_),
      reader_(other.reader_),
      ticket_(other.ticket_),
      length_(other.length_),
      first_(other.first_),
      placed_(std::exchange(other.placed_, false)),
      open_(other.open_) {}

LockQueue& LockQueue::operator=(LockQueue&& other) noexcept {
  if (this != &other) {
    leave();
    file_ = other.file_;
    reader_ = other.reader_;
    ticket_ = other.ticket_;
    length_ = other.length_;
    first_ = other.first_;
    placed_ = std::exchange(other.placed_, false);
    open_ = other.open_;
  }
  return *this;
}

LockQueue LockQueue::movedTo(int file) const noexcept {
  LockQueue moved(file, reader_, ticket_, reader_);
  moved.takePlace();
  return moved;
}

bool LockQueue::tryPass() noexcept {
  takePlace();
  if (open_ || first_) return true;
  const bool writerBefore = othersIn(kWriters, ticket_);
  if (reader_) return open_ || !writerBefore || othersIn(kTurns + ticket_, kArea - ticket_);
  const bool readersFirst = othersIn(kTurns, kArea) || othersIn(kFirstReaders.offset, kFirstReaders.length);
  return open_ || (!writerBefore && !readersFirst);
}

void LockQueue::leave() noexcept {
  if (!std::exchange(placed_, false)) return;
  if (first_) {
    unlockArea(file_, kFirstReaders);
  } else {
    unlockArea(file_, {(reader_ ? kReaders : kWriters) + ticket_, 1});
  }
}

void LockQueue::takePlace() noexcept {
  if (placed_ || open_) return;
  const os::ByteRange place = first_ ? kFirstReaders : os::ByteRange{(reader_ ? kReaders : kWriters) + ticket_, 1};
  try {
    // Places are shared: only another program's record lock keeps one out, and that one would keep
    // out every waiter's.
    placed_ = os::tryLockRange(file_, place, false);
    open_ = !placed_;
  } catch (const std::system_error&) {
    open_ = true;  // no range locks here
  }
  const PlaceTaken observer = placeObserver.load(std::memory_order_relaxed);
  if (placed_ && observer != nullptr) observer();
}

bool LockQueue::othersIn(std::int64_t offset, std::int64_t length) noexcept {
  try {
    const std::optional<os::RangeHolder> holder = os::rangeHolder(file_, {offset, length});
    // Another program's lock over the range hides the places behind it.
    if (holder && !holder->byOpenFile) open_ = true;
    return holder && !open_;
  } catch (const std::system_error&) {
    open_ = true;
    return false;
  }
}

void LockQueue::markHolder() noexcept {
  try {
    os::tryLockRange(file_, {kHolders.offset, length_}, false);
  } catch (const std::system_error&) {
    // Unmarked, a hold looks to waiters like another program's.
  }
}

void LockQueue::unmarkHolder(int file) noexcept { unlockArea(file, kHolders); }

std::optional<std::int64_t> LockQueue::holderOf(int file) noexcept { return markIn(file, kHolders); }

bool LockQueue::hasWaiter(int file) noexcept {
  return markIn(file, {kWriters, 2 * kArea}).has_value() || markIn(file, kFirstReaders).has_value();
}

bool LockQueue::hasWriterBefore(int file, Ticket ticket) noexcept { return markIn(file, {kWriters, ticket}).has_value(); }

bool LockQueue::hasReaderBefore(int file, Ticket ticket) noexcept {
  return markIn(file, {kReaders, ticket}).has_value() || markIn(file, kFirstReaders).has_value();
}

void LockQueue::giveReadersTurn(int file, Ticket ticket) noexcept {
  try {
    os::tryLockRange(file, {kTurns + ticket, 1}, false);
  } catch (const std::system_error&) {
    // Without the turn, the readers take theirs as the writers that wait do.
  }
}
