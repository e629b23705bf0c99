#pragma once
// The ring of rendered blocks between the render thread and the device output: max(ringBlocks, 5)
// + 1 slots made at construction, each marked as never written (time -1).
#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/engine/audio_block.h"
#include "engine/engine/fill_target.h"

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

 private:
  const std::uint64_t slotCount_;
  std::unique_ptr<AudioBlock[]> slots_;
  FillTarget fill_;
};

}  // namespace tessaro::audio_engine::engine
