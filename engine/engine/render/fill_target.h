#pragma once
// How many blocks the render thread keeps queued in the output ring: it starts at the minimum,
// rises by one after a shortage and falls by one after a long stretch without one. The device
// side adapts it after every pull; the render thread reads the current target.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace tessaro::audio_engine::engine {

struct FillTarget {
  FillTarget(std::uint64_t ringBlocks, std::uint64_t minimumFill, std::uint64_t relaxCount)
      : maximum(std::max<std::uint64_t>(ringBlocks, 1)),
        minimum(std::clamp<std::uint64_t>(minimumFill, 1, maximum)),
        current(minimum),
        relaxThreshold(relaxCount) {}

  // After a pull that took `taken` blocks and left `queued`: `playing` is the live-play flag,
  // `holding` that the play waits for a position of its own (a hold, a seek on its way), `epoch` the
  // continuity epoch (an empty pull is a shortage only within one epoch). True when the target rose,
  // so that the render thread is woken.
  bool adapt(std::uint64_t taken, std::uint64_t queued, bool playing, bool holding, std::uint64_t epoch) {
    if (taken > 0) {
      windowMinimum = std::min(windowMinimum, queued);
      windowCount += taken;
      if (windowCount >= window) {
        lowestFill.store(windowMinimum, std::memory_order_relaxed);
        windowMinimum = std::numeric_limits<std::uint64_t>::max();
        windowCount = 0;
      }
    }
    if (!playing) {
      armed = false;
      return false;
    }
    if (taken > 0) {
      seenEpoch = epoch;
      if (!armed) cleanCount = 0;
      armed = true;
      cleanCount += taken;
      underrunNoted = false;
      if (current.load() > minimum && cleanCount >= relaxThreshold) {
        current.fetch_sub(1);
        cleanCount = 0;
      }
      return false;
    }
    if (excuses(holding, epoch) || underrunNoted) return false;
    underrunNoted = true;
    underruns.fetch_add(1, std::memory_order_relaxed);
    if (current.load() < maximum) current.fetch_add(1);
    cleanCount = 0;
    return true;
  }

  // Whether an empty pull is no shortage: before a live play's first block (or once it stopped),
  // while it waits (`holding`), and after a hold until its first block (what follows a hold does not
  // continue what came before it). On the pulling thread, as adapt.
  bool excuses(bool holding, std::uint64_t epoch) const { return !armed || holding || epoch != seenEpoch; }

  std::uint64_t maximum;
  std::uint64_t minimum;
  // Read by the render thread.
  std::atomic<std::uint64_t> current;
  std::uint64_t relaxThreshold;
  // Blocks over which the lowest fill is taken.
  std::uint64_t window = 22;
  bool armed = false;
  bool underrunNoted = false;
  std::uint64_t cleanCount = 0;
  std::uint64_t windowMinimum = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t windowCount = 0;
  // Read by the statistics snapshot.
  std::atomic<std::uint64_t> lowestFill{0};
  std::atomic<std::uint64_t> underruns{0};
  std::uint64_t seenEpoch = 0;
};

}  // namespace tessaro::audio_engine::engine
