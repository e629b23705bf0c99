#pragma once
// The ring of rendered blocks between the render thread and the device output: max(ringBlocks, 5)
// + 1 slots made at construction, each marked as never written (time -1).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/engine/render/audio_block.h"
#include "engine/engine/render/fill_target.h"

namespace tessaro::audio_engine::engine {

class OutputRing {
 public:
  OutputRing(std::uint64_t ringBlocks, std::uint64_t minimumFill, std::uint64_t relaxCount)
      : slotCount_(std::max<std::uint64_t>(ringBlocks, 5) + 1),
        slots_(new AudioBlock[slotCount_]),
        fill_(ringBlocks, minimumFill, relaxCount) {
    for (std::uint64_t slot = 0; slot < slotCount_; ++slot) slots_[slot].meta.time = -1.0;
  }
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;

  std::uint64_t slotCount() const { return slotCount_; }
  AudioBlock& slot(std::uint64_t index) { return slots_[index]; }
  FillTarget& fillTarget() { return fill_; }

  // The producer's side (the render thread): one slot always stays empty.
  std::uint64_t queued() const {
    return (slotCount_ + write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) % slotCount_;
  }
  bool full() const { return queued() + 1 >= slotCount_; }
  std::uint64_t writeIndex() const { return write_.load(std::memory_order_relaxed); }
  // Publishes the slot at the write index; returns the advanced index before it wraps (1 .. slots).
  std::uint64_t advanceWrite() {
    const std::uint64_t next = write_.load(std::memory_order_relaxed) + 1;
    write_.store(next == slotCount_ ? 0 : next, std::memory_order_release);
    return next;
  }
  // The consumer's side (the device output): the oldest queued block, or null.
  const AudioBlock* front() const {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    return read == write_.load(std::memory_order_acquire) ? nullptr : &slots_[read];
  }
  void pop() {
    const std::uint64_t next = read_.load(std::memory_order_relaxed) + 1;
    read_.store(next == slotCount_ ? 0 : next, std::memory_order_release);
  }

 private:
  const std::uint64_t slotCount_;
  std::unique_ptr<AudioBlock[]> slots_;
  FillTarget fill_;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace tessaro::audio_engine::engine
