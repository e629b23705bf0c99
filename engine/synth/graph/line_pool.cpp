/*
 * Hands out runs of adjacent slots to lines from two tables, one for even passes and one for odd,
 * so lines on consecutive passes never compete for the same slots. A claim gives back the line's
 * old run, searches first-fit for a new one and records the result in the line, which a later
 * release reads to find the slots again.
 */
#include "engine/synth/graph/line_pool.h"

#include <algorithm>

#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

LinePool::LinePool(Engine& engine, std::int32_t chunkCount, std::int32_t slotsPerChunk, std::int32_t blockSize)
    : engine(&engine),
      slotsPerChunk(slotsPerChunk),
      blockSize(blockSize),
      account(core::memory::Category::synthLines, core::memory::Kind::heap, 0) {
  const std::int64_t slots = std::max<std::int64_t>(0, static_cast<std::int64_t>(chunkCount) * slotsPerChunk);
  tables[0].resize(static_cast<std::size_t>(slots));
  tables[1].resize(static_cast<std::size_t>(slots));
}

// The table follows from line.pass, so this must run before claim stores a new pass. Slots already
// free are passed over, which keeps usedSlots right.
void LinePool::releaseRun(TrackLineInfo& line) {
  std::vector<Slot>& table = tables[line.pass % 2];
  const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(line.firstSlot) + line.slotCount,
                                                  static_cast<std::int64_t>(table.size()));
  for (std::int64_t k = std::max(line.firstSlot, 0); k < end; ++k) {
    if (table[k].used != 0) {
      table[k].used = 0;
      --usedSlots;
    }
  }
}

std::int32_t LinePool::claim(TrackLineInfo& line, std::int32_t pass, std::int32_t blocks) {
  const std::int32_t count = blocks * line.slotsPerBlock;
  // A line that found no room tries again, so that a chain is silent only while the pool is full.
  if (pass == line.pass && count == line.slotCount && line.firstSlot != -1) return pass;
  if (line.slotCount > 0 && line.firstSlot != -1) {
    releaseRun(line);
    line.slotCount = 0;
  }
  pass = std::max(pass, line.pass);
  std::vector<Slot>& table = tables[pass % 2];
  std::int64_t found = -1;
  std::int32_t run = 0;
  if (count > 0) {
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(table.size()); ++k) {
      if (table[k].used != 0) {
        run = 0;
      } else if (slotsPerChunk > 0 && k % slotsPerChunk == 0) {
        // Counting restarts at each chunk, so a run never crosses a boundary. With chunks of 4 and
        // only slots 2 to 6 free, a claim for three gets 4 to 6, not 2 to 4.
        run = 1;
      } else {
        ++run;
      }
      if (run >= count) {
        found = k;
        break;
      }
    }
  }
  if (found >= 0) {
    for (std::int64_t k = found - count + 1; k <= found; ++k) {
      if (table[k].used != 0) {
        doubleClaims.fetch_add(1, std::memory_order_relaxed);
      } else {
        table[k].used = 1;
        ++usedSlots;
      }
      table[k].pass = pass;
    }
    highestSlot = std::max(highestSlot, static_cast<std::int32_t>(found));
    const int parity = pass % 2;
    if (found > highWater[parity]) {
      highWater[parity] = static_cast<std::int32_t>(found);
      account.resize(static_cast<std::uint64_t>(highWater[0] + highWater[1] + 2) * blockSize * 16);
    }
    line.firstSlot = static_cast<std::int32_t>(found - count + 1);
  } else {
    // A count of zero ends here too. The -1 makes the next claim search again even if pass and
    // count are unchanged.
    outOfBuffers.fetch_add(1, std::memory_order_relaxed);
    line.firstSlot = -1;
  }
  line.pass = pass;
  line.slotCount = count;
  line.updateSlot(engine->blockIndex);
  return pass;
}

void LinePool::release(TrackLineInfo& line) {
  if (line.firstSlot != -1) releaseRun(line);
  // A count of zero keeps the next claim from freeing slots that may belong to another line by
  // then.
  line.slotCount = 0;
}

}  // namespace tessaro::audio_engine::synth
