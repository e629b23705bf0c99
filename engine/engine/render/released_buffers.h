#pragma once
// Where the render thread puts the sample buffers that its stream cache lets go of during a play,
// so that they are freed elsewhere: a ring of 4,097 slots with one producer (the render thread) and
// one consumer (the control thread), and, for when the ring is full, an overflow list with room for
// 4,096 made in advance. Buffers keep their order through both. The render thread neither
// allocates nor frees here while the list stays within its room.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro::audio_engine::engine {

class ReleasedBuffers {
 public:
  using Buffer = std::shared_ptr<const std::vector<float>>;
  static constexpr std::size_t kSlots = 4097;
  static constexpr std::size_t kOverflowRoom = 4096;

  ReleasedBuffers();
  ReleasedBuffers(const ReleasedBuffers&) = delete;
  ReleasedBuffers& operator=(const ReleasedBuffers&) = delete;

  // Render thread: keeps the buffer until the next drain.
  void release(Buffer buffer) noexcept;
  // Render thread, once a turn: what waits in the overflow list moves into the ring while it fits.
  void settle() noexcept;
  // The consumer: drops every buffer in the ring (the last reference frees it here).
  void drain() noexcept;
  // Render thread: buffers waiting in the overflow list.
  std::size_t overflowing() const noexcept { return overflow_.size(); }
  // Any thread: buffers released since construction.
  std::uint64_t releasedCount() const noexcept { return released_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    Buffer buffer;
    std::atomic<bool> filled{false};
  };
  bool push(Buffer& buffer) noexcept;

  std::array<Slot, kSlots> slots_;
  std::atomic<std::uint64_t> released_{0};
  std::size_t write_ = 0;  // render thread
  std::size_t read_ = 0;   // consumer
  // Render thread only.
  std::vector<Buffer> overflow_;
};

}  // namespace tessaro::audio_engine::engine
