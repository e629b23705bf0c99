#pragma once
// The blocks that the device output copies for the session's telemetry while the tap is on: nine
// slots, eight of which fit, with the render callback as the one writer and the session as the one
// reader. A full ring skips the copy; nothing here blocks or allocates after construction.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::engine {

class TapRing {
 public:
  static constexpr std::size_t kSlots = 9;

  TapRing() : slots_(std::make_unique<Slot[]>(kSlots)) {}

  // Writer: false when the ring is full.
  bool push(const AudioBlock& block) noexcept {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    const std::size_t next = (write + 1) % kSlots;
    Slot& slot = slots_[write];
    if (next == read_.load(std::memory_order_acquire) || slot.filled.load(std::memory_order_acquire) != 0) {
      return false;
    }
    slot.block = block;
    slot.filled.store(1, std::memory_order_release);
    write_.store(next, std::memory_order_release);
    return true;
  }

  // Reader: appends every filled block to the queue, which keeps its `keep` newest.
  void drainInto(std::deque<AudioBlock>& queue, std::size_t keep) {
    std::size_t read = read_.load(std::memory_order_relaxed);
    while (slots_[read].filled.load(std::memory_order_acquire) != 0) {
      if (queue.size() >= keep && !queue.empty()) queue.pop_front();
      if (keep > 0) queue.push_back(slots_[read].block);
      slots_[read].filled.store(0, std::memory_order_release);
      read = (read + 1) % kSlots;
      read_.store(read, std::memory_order_release);
    }
  }

 private:
  struct Slot {
    AudioBlock block;
    std::atomic<std::uint8_t> filled{0};
  };

  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
};

}  // namespace tessaro::audio_engine::engine
