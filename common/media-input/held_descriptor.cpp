#include "common/media-input/held_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "common/long-paths/local_file.h"
#include "common/media-input/descriptor_budget.h"

namespace tessaro::media {
namespace {

std::optional<std::int64_t> birthOf(int descriptor) noexcept {
  struct statx status {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
}

}  // namespace

HeldDescriptor::HeldDescriptor(int descriptor, std::string path, dev_t device, ino_t inode, DescriptorBudget& budget)
    : path_(std::move(path)),
      device_(device),
      inode_(inode),
      birth_(birthOf(descriptor)),
      budget_(budget),
      descriptor_(descriptor) {
  lastUse_.store(budget_.nextUse(), std::memory_order_relaxed);
  budget_.opened(*this);
}

HeldDescriptor::~HeldDescriptor() {
  // Out of the budget first, so that it closes nothing of this one any more.
  budget_.closed(*this);
  if (isOpen()) paths::closeDescriptor(descriptor_.load(std::memory_order_relaxed));
}

HeldDescriptor::Use::Use(Use&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), descriptor_(std::exchange(other.descriptor_, -1)) {}

HeldDescriptor::Use::~Use() {
  if (owner_ != nullptr) owner_->release();
}

HeldDescriptor::Use HeldDescriptor::use() const noexcept {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    if ((state & kClosed) != 0) {
      std::lock_guard lock(reopening_);
      if ((state_.load(std::memory_order_acquire) & kClosed) != 0) {
        if (!reopen()) return Use(nullptr, -1);
        break;  // the reopening counted this use
      }
      state = state_.load(std::memory_order_acquire);
      continue;
    }
    if (state_.compare_exchange_weak(state, state + kOneUse, std::memory_order_acquire, std::memory_order_acquire)) {
      break;
    }
  }
  lastUse_.store(budget_.nextUse(), std::memory_order_relaxed);
  return Use(this, descriptor_.load(std::memory_order_relaxed));
}

void HeldDescriptor::release() const noexcept { state_.fetch_sub(kOneUse, std::memory_order_release); }

bool HeldDescriptor::holds(int descriptor) const noexcept {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !isFile(status.st_dev, status.st_ino)) return false;
  const std::optional<std::int64_t> birth = birthOf(descriptor);
  return !birth_ || !birth || *birth == *birth_;
}

bool HeldDescriptor::reopen() const noexcept {
  if (lost()) {
    errno = ESTALE;
    return false;
  }
  int descriptor = -1;
  try {
    descriptor = paths::openDescriptor(path_, paths::FileAccess::ReadOnly);
  } catch (...) {
    errno = EINVAL;
    return false;
  }
  if (descriptor < 0 && errno != ENOENT && errno != ENOTDIR) return false;
  if (descriptor >= 0 && !holds(descriptor)) {
    // Another file took the name: the held one may still be in the folder under another.
    paths::closeDescriptor(descriptor);
    descriptor = -1;
  }
  // The path leads nowhere or elsewhere: the file was renamed within its folder, or it is lost.
  if (descriptor < 0) descriptor = openRenamed();
  if (descriptor < 0) {
    lost_.store(true, std::memory_order_release);
    errno = ESTALE;
    return false;
  }
  descriptor_.store(descriptor, std::memory_order_relaxed);
  state_.store(kOneUse, std::memory_order_release);
  try {
    budget_.opened(*this);
  } catch (...) {
    // Counted or not, the descriptor serves this use; the budget takes stock again at its next open.
  }
  return true;
}

int HeldDescriptor::openRenamed() const noexcept {
  try {
    const std::size_t slash = path_.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const int folder = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(folder), ::closedir);
    if (!entries) {
      ::close(folder);
      return -1;
    }
    // One pass over the folder: only an entry with the held inode is opened, without following a
    // name that was made a link meanwhile, and taken only when it is the held file itself.
    while (const dirent* entry = ::readdir(entries.get())) {
      if (entry->d_ino != inode_ || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
      std::string renamed = prefix + entry->d_name;
      try {
        paths::validatePath(renamed);
      } catch (...) {
        continue;  // a name that is no UTF-8 text cannot be a path of this system's
      }
      // Without blocking: a FIFO put under the name meanwhile must not stall the open.
      const int descriptor = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (descriptor < 0) continue;
      if (holds(descriptor) && ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0) {
        path_ = std::move(renamed);
        return descriptor;
      }
      ::close(descriptor);
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

bool HeldDescriptor::closeIfIdle() const noexcept {
  if (state_.load(std::memory_order_acquire) != 0) return false;
  // No use holds it and no other thread closes or opens it (only the budget closes, under its
  // mutex, and only a closed one is opened again): the descriptor read here is the open one.
  const int descriptor = descriptor_.load(std::memory_order_relaxed);
  std::uint64_t idle = 0;
  if (!state_.compare_exchange_strong(idle, kClosed, std::memory_order_acq_rel)) return false;
  paths::closeDescriptor(descriptor);
  return true;
}

}  // namespace tessaro::media
