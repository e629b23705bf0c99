/*
 * Overlaps the two stages by alternating two slots: while one is consumed, a helper thread fills
 * the other. The helper is joined before the next iteration, so at most one preparation runs at a
 * time and blocks are prepared in order.
 */
#include "rekordbox-addon/audio/pipelined_blocks.h"

#include <xmmintrin.h>

#include <system_error>
#include <thread>

namespace tessaro::exporter::rekordbox {
namespace {

struct JoinOnExit {
  std::thread& thread;
  // Destroying a joinable std::thread terminates the program, so the join must also happen when
  // consume throws.
  ~JoinOnExit() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

void runPipelined(std::int64_t count, const std::function<void(int, std::int64_t)>& prepare,
                  const std::function<void(int, std::int64_t)>& consume) {
  if (count <= 0) return;
  const unsigned controlWord = _mm_getcsr();
  prepare(0, 0);
  for (std::int64_t block = 0; block < count; ++block) {
    const int slot = static_cast<int>(block % 2);
    const int nextSlot = 1 - slot;
    std::thread helper;
    // The last block has no successor, so nothing is prepared past the end.
    bool nextReady = block + 1 >= count;
    if (!nextReady) {
      try {
        helper = std::thread([&prepare, controlWord, nextSlot, block] {
          _mm_setcsr(controlWord);
          prepare(nextSlot, block + 1);
        });
        nextReady = true;
      } catch (const std::system_error&) {
      }
    }
    {
      const JoinOnExit join{helper};
      consume(slot, block);
    }
    if (!nextReady) prepare(nextSlot, block + 1);
  }
}

}  // namespace tessaro::exporter::rekordbox
