#pragma once
// A line: a small ring of buffer slots in which one stage of a chain leaves its audio, block
// after block. The planner makes it, the line pool gives it its run of slots for each pass, and
// the entry in whose lines it stands owns it. A slot is one block of frames of four floats.
#include <cstdint>

namespace tessaro::audio_engine::synth {

class LinePool;

struct TrackLineInfo {
  TrackLineInfo(LinePool& pool, std::int32_t hint, bool hasHint)
      : pool(&pool), slotsPerBlockHint(hint), hasHint(hasHint ? 1 : 0), slotsPerBlock(hint == 0 ? 1 : hint) {}

  // The slot k blocks away from the current one (k may be negative: history), within the run.
  std::int32_t slotAt(std::int32_t k) const {
    if (slotCount == 0) return firstSlot;
    return firstSlot + (slot + k - firstSlot) % slotCount;
  }
  // The current slot for a block index.
  void updateSlot(std::int64_t blockIndex) {
    slot = slotCount == 0 ? firstSlot
                          : firstSlot + static_cast<std::int32_t>((slotsPerBlock * blockIndex) % slotCount);
  }
  // Whether a claim gave the line slots.
  bool hasSlots() const { return firstSlot != -1 && slotCount > 0; }

  LinePool* pool;
  std::int32_t slotsPerBlockHint;
  std::uint8_t hasHint;
  std::int32_t pass = 0;       // pass of the last claim; the buffer set is pass % 2
  std::int32_t firstSlot = 0;  // -1 when the last claim found no room
  std::int32_t slotCount = 0;
  std::int32_t slotsPerBlock;
  std::int32_t carriedAfterSlotsPerBlock = -1;
  std::int32_t slot = 0;
  std::int32_t carriedAfterSlot = -1;
  std::int32_t carriedOne = 1;
  std::int32_t carriedZero = 0;
  std::int32_t carriedZeroToo = 0;
};

}  // namespace tessaro::audio_engine::synth
