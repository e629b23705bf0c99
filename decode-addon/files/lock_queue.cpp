#include "decode-addon/files/lock_queue.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/os/descriptors/file_lock.h"

namespace {

namespace os = tessaro::platform::os;

constexpr std::int64_t kLongest = std::int64_t{1} << 30;
// Far past the end of any file, each with room for the longest range.
constexpr os::ByteRange kTurnstile{std::numeric_limits<std::int64_t>::max() - 4 * kLongest, kLongest};
constexpr os::ByteRange kHolders{std::numeric_limits<std::int64_t>::max() - 2 * kLongest, kLongest};

// A length that the waiters before and after this one are all but sure not to have.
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

LockQueue::LockQueue(int file, bool reader) noexcept : file_(file), reader_(reader), length_(lengthOfNewWaiter()) {}

LockQueue::LockQueue(LockQueue&& other) noexcept
    : file_(other.file_),
      reader_(other.reader_),
      length_(other.length_),
      placed_(std::exchange(other.placed_, false)),
      open_(other.open_) {}

LockQueue& LockQueue::operator=(LockQueue&& other) noexcept {
  if (this != &other) {
    leave();
    file_ = other.file_;
    reader_ = other.reader_;
    length_ = other.length_;
    placed_ = std::exchange(other.placed_, false);
    open_ = other.open_;
  }
  return *this;
}

bool LockQueue::tryPass() noexcept {
  if (placed_ || open_) return true;
  try {
    if (os::tryLockRange(file_, {kTurnstile.offset, length_}, !reader_)) {
      placed_ = true;
      return true;
    }
    const std::optional<os::RangeHolder> holder = os::rangeHolder(file_, kTurnstile);
    // Another program's lock would keep the place from every waiter for as long as it likes.
    if (holder && !holder->byOpenFile) open_ = true;
    return open_;
  } catch (const std::system_error&) {
    open_ = true;  // no range locks here
    return true;
  }
}

void LockQueue::leave() noexcept {
  if (std::exchange(placed_, false)) unlockArea(file_, kTurnstile);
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

std::optional<std::int64_t> LockQueue::waiterAt(int file) noexcept { return markIn(file, kTurnstile); }
