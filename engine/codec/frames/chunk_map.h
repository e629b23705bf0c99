#pragma once
// How one source splits into chunks that decode on their own: per chunk a run of frame-table
// entries, the frames it decodes to and the time stamps of its first and last entry.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::codec {

struct ChunkMap {
  struct Chunk {
    std::int32_t startOffset = 0;  // index of the chunk's first entry in the frame table
    std::int32_t endOffset = 0;    // number of entries in the chunk
    std::int64_t sampleLength = 0; // frames at the map's sampleRate
    std::int64_t startPts = -1;    // stream time base; -1 when the entries do not all carry one
    std::int64_t lastPts = -1;

    bool hasTimeStamps() const noexcept { return startPts >= 0 && lastPts >= 0; }
    bool operator==(const Chunk&) const = default;
  };

  std::int32_t sampleRate = 0;
  std::int64_t originalSampleCount = 0;
  std::vector<Chunk> chunks;

  bool operator==(const ChunkMap&) const = default;
};

}  // namespace tessaro::audio_engine::codec
