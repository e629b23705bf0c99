#pragma once
// How many blocks the render thread keeps queued in the output ring: it starts at the minimum,
// rises after a shortage and falls by one after a long stretch without one.
#include <algorithm>
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct FillTarget {
  FillTarget(std::uint64_t ringBlocks, std::uint64_t minimumFill, std::uint64_t relaxCount)
      : maximum(std::max<std::uint64_t>(ringBlocks, 1)),
        minimum(std::clamp<std::uint64_t>(minimumFill, 1, maximum)),
        current(minimum),
        relaxThreshold(relaxCount) {}

  std::uint64_t maximum;
  std::uint64_t minimum;
  std::uint64_t current;
  std::uint64_t relaxThreshold;
  // Blocks over which a shortage is looked for.
  std::uint64_t window = 22;
};

}  // namespace tessaro::audio_engine::engine
