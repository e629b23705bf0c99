#include "engine/engine/render/released_buffers.h"

#include <utility>

namespace tessaro::audio_engine::engine {

ReleasedBuffers::ReleasedBuffers() { overflow_.reserve(kOverflowRoom); }

bool ReleasedBuffers::push(Buffer& buffer) noexcept {
  Slot& slot = slots_[write_];
  if (slot.filled.load(std::memory_order_acquire)) return false;
  slot.buffer = std::move(buffer);
  slot.filled.store(true, std::memory_order_release);
  write_ = (write_ + 1) % kSlots;
  return true;
}

void ReleasedBuffers::release(Buffer buffer) noexcept {
  if (!buffer) return;
  released_.fetch_add(1, std::memory_order_relaxed);
  settle();
  if (overflowing() > 0 || !push(buffer)) {
    // Past its room the list grows: a buffer is never freed here, even when the consumer is late.
    try {
      overflow_.push_back(std::move(buffer));
    } catch (...) {
      // Out of memory: the buffer goes now, where it was released.
    }
  }
}

void ReleasedBuffers::settle() noexcept {
  std::size_t moved = 0;
  while (moved < overflow_.size() && push(overflow_[moved])) ++moved;
  // The moved-out references at the front are empty: erasing them frees nothing and keeps the room.
  if (moved > 0) overflow_.erase(overflow_.begin(), overflow_.begin() + static_cast<std::ptrdiff_t>(moved));
}

void ReleasedBuffers::drain() noexcept {
  for (;;) {
    Slot& slot = slots_[read_];
    if (!slot.filled.load(std::memory_order_acquire)) return;
    slot.buffer.reset();
    slot.filled.store(false, std::memory_order_release);
    read_ = (read_ + 1) % kSlots;
  }
}

}  // namespace tessaro::audio_engine::engine
