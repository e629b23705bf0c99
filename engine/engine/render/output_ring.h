#pragma once
// The ring of rendered blocks between the render thread and the device output: max(ringBlocks, 5)
// + 1 slots made at construction, each marked as never written (master latency -1). The device
// side reads it as the preview voice's ring is read (flush and crossfade included).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/engine/render/audio_block.h"
#include "engine/engine/render/block_ring.h"
#include "engine/engine/render/fill_target.h"

namespace tessaro::audio_engine::engine {

class OutputRing {
 public:
  OutputRing(std::uint64_t ringBlocks, std::uint64_t minimumFill, std::uint64_t relaxCount)
      : ring_(static_cast<std::size_t>(std::max<std::uint64_t>(ringBlocks, 5) + 1)),
        fill_(ringBlocks, minimumFill, relaxCount) {}
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;

  std::uint64_t slotCount() const { return ring_.slotCount(); }
  AudioBlock& slot(std::uint64_t index) { return ring_.slot(static_cast<std::size_t>(index)); }
  FillTarget& fillTarget() { return fill_; }
  const FillTarget& fillTarget() const { return fill_; }

  // The producer's side (the render thread): one slot always stays empty.
  std::uint64_t queued() const { return ring_.queued(); }
  bool full() const { return ring_.freeSlots() == 0; }
  std::uint64_t writeIndex() const { return ring_.writeIndex(); }
  // Publishes the slot at the write index; returns the advanced index before it wraps (1 .. slots).
  std::uint64_t advanceWrite() {
    const std::uint64_t next = ring_.writeIndex() + 1;
    ring_.commit();
    return next;
  }
  // Makes the consumer's next read skip every block queued so far.
  void flush(bool crossfade) { ring_.flush(crossfade); }

  // The consumer's side (Engine::pullBlocks).
  std::size_t read(std::span<AudioBlock> blocks, bool* flushed = nullptr) noexcept {
    return ring_.read(blocks, flushed);
  }

 private:
  BlockRing ring_;
  FillTarget fill_;
};

}  // namespace tessaro::audio_engine::engine
