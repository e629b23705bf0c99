// The source index message: a chunk table for one source handed to the engine's audio cache, which
// checks it like any chunk map; an unusable table hands over none, so an earlier one is forgotten.
#include <limits>

#include "engine/host/session/session.h"

namespace tessaro::audio_engine::host {
namespace {

constexpr std::int32_t kDefaultSampleRate = 44100;

// Offsets that do not fit the chunk map become -1, which the cache's check refuses, instead of
// being cut to a value it might take.
std::int32_t offset(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(value);
}

}  // namespace

void Session::setSourceIndex(const SourceIndex& request) {
  std::optional<codec::ChunkMap> chunkMap;
  if (request.chunkVersion >= 2 && request.originalSampleCount >= 1 && !request.chunks.empty()) {
    codec::ChunkMap map;
    map.sampleRate = request.sampleRate < 1 || request.sampleRate > std::numeric_limits<std::int32_t>::max()
                         ? kDefaultSampleRate
                         : static_cast<std::int32_t>(request.sampleRate);
    map.originalSampleCount = request.originalSampleCount;
    map.chunks.reserve(request.chunks.size());
    for (const auto& row : request.chunks) {
      map.chunks.push_back({offset(row.startOffset), offset(row.endOffset), row.sampleLength, row.startPts,
                            row.lastPts});
    }
    chunkMap = std::move(map);
  }
  engine_->sourceIndex(request.audio, request.sourceKey, std::move(chunkMap));
}

}  // namespace tessaro::audio_engine::host
