#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::codec {

// The decoded audio of one chunk.
struct ChunkPlanes {
  std::vector<std::vector<float>> planes;  // one per channel
  std::int64_t firstPts = -1;
  std::int64_t lastPts = -1;
  // Decoded samples that were not finite numbers, now 0.
  std::uint64_t nonFiniteSamples = 0;
};

}  // namespace tessaro::audio_engine::codec
