#pragma once
// A ring of AudioBlocks between one producer (the render thread, or the preview voice's thread) and
// one consumer (the device output's pull). One slot always stays empty. The producer can flush it:
// the consumer's next read jumps over every block queued so far, and with the crossfade flag it
// fades from the block it would have played into the first new one over 512 frames (equal power).
// Neither side blocks, allocates or locks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::engine {

class BlockRing {
 public:
  static constexpr std::int32_t kFadeFrames = 512;

  // Holds slotCount - 1 blocks; every slot starts silent with a master latency of -1.
  explicit BlockRing(std::size_t slotCount);

  std::size_t slotCount() const noexcept { return slotCount_; }
  std::size_t queued() const noexcept;

  // Producer: the free slots, the slot at the write index, its publication, and the flush.
  std::size_t freeSlots() const noexcept { return slotCount_ - 1 - queued(); }
  AudioBlock& writable() noexcept { return blocks_[write_.load(std::memory_order_relaxed)]; }
  std::size_t writeIndex() const noexcept { return static_cast<std::size_t>(write_.load(std::memory_order_relaxed)); }
  AudioBlock& slot(std::size_t index) noexcept { return blocks_[index]; }
  void commit() noexcept;
  void flush(bool crossfade) noexcept;

  // Consumer: copies up to blocks.size() queued blocks, oldest first; returns how many. `flushed`,
  // when given, tells whether this read served a flush.
  std::size_t read(std::span<AudioBlock> blocks, bool* flushed = nullptr) noexcept;

 private:
  std::size_t slotCount_;
  std::unique_ptr<AudioBlock[]> blocks_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> flushTarget_{0};
  std::atomic<std::uint8_t> crossfade_{0};
  std::atomic<std::uint8_t> flushRequest_{0};
  // The consumer's own.
  bool fadeArmed_ = false;
  float fade_[kFadeFrames * 2] = {};
};

}  // namespace tessaro::audio_engine::engine
