#pragma once
// The slots of an engine's line buffers: two tables (one per pass parity) of chunkCount x
// slotsPerChunk slots. A line claims a run of consecutive free slots inside one chunk for each
// pass and keeps it while the pass and the size stay the same. Claims that find no room, and
// claims that meet a slot already in use, are counted (never printed here: the render thread
// must not block), and the owner reports the counts.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/memory/memory_account.h"
#include "engine/synth/graph/track_line_info.h"

namespace tessaro::audio_engine::synth {

class Engine;

class LinePool {
 public:
  LinePool(Engine& engine, std::int32_t chunkCount, std::int32_t slotsPerChunk, std::int32_t blockSize);

  // Gives the line a run of blocks x slotsPerBlock slots at pass (or the line's later pass);
  // returns the pass at which the line now stands.
  std::int32_t claim(TrackLineInfo& line, std::int32_t pass, std::int32_t blocks);
  // Gives the line's slots back.
  void release(TrackLineInfo& line);

  struct Slot {
    std::uint8_t used = 0;
    std::int32_t pass = 0;
  };

  Engine* engine;
  std::int32_t slotsPerChunk;
  std::int32_t blockSize;
  std::int32_t usedSlots = 0;
  std::int32_t highestSlot = 0;
  std::vector<Slot> tables[2];
  std::int32_t highWater[2] = {-1, -1};
  core::memory::Account account;
  // Claims that found no free run ("out of buffers") and slots claimed twice ("double claim").
  std::atomic<std::int64_t> outOfBuffers{0};
  std::atomic<std::int64_t> doubleClaims{0};

 private:
  void releaseRun(TrackLineInfo& line);
};

}  // namespace tessaro::audio_engine::synth
