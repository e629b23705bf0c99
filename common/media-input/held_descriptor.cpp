#include "common/media-input/held_descriptor.h"

#include <cerrno>
#include <utility>

#include "common/long-paths/local_file.h"
#include "common/media-input/descriptor_budget.h"

namespace tessaro::media {

HeldDescriptor::HeldDescriptor(int descriptor, std::string path, FileLocator identity, DescriptorBudget& budget)
    : path_(std::move(path)),
      identity_(identity),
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

bool HeldDescriptor::reopen() const noexcept {
  if (lost()) {
    errno = ESTALE;
    return false;
  }
  const int descriptor = identity_.open(path_);
  if (descriptor < 0) {
    // The path leads elsewhere or nowhere, and the folder holds the file under no other name.
    if (errno == ESTALE) lost_.store(true, std::memory_order_release);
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
