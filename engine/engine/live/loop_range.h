#pragma once
// A loop over mix beats [startBeat, endBeat); a disabled loop keeps 0, 0.
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct LoopRange {
  std::int32_t startBeat = 0;
  std::int32_t endBeat = 0;
  bool enabled = false;

  bool operator==(const LoopRange&) const = default;
};

}  // namespace tessaro::audio_engine::engine
