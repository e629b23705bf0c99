#pragma once
#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::host {

// The latency of a block's audio through the graph, in seconds: its master and mixer latencies and
// the equaliser's 1024 frames; an unknown master latency (-1) counts as the effects library's 512
// frames when there is one.
inline double graphLatency(const engine::BlockMetadata& block, double sampleRate, bool hasEffects) {
  if (block.masterLatency != -1.0) return block.masterLatency + block.mixerLatency + 1024.0 / sampleRate;
  return 1024.0 / sampleRate + (hasEffects ? 512.0 / sampleRate : 0.0);
}

}  // namespace tessaro::audio_engine::host
