#pragma once
// One stem of a scratch read, with the gain at the read's first frame and the gain it ramps to.
#include <cstdint>

namespace tessaro::audio_engine::render {

struct StemGain {
  // 0 the plain source, 1 vocals, 2 drums, 3 bass, 4 melody, 9 vocals (hq), 10 instrumental (hq).
  std::int32_t stem = 0;
  double gainStart = 0.0;
  double gainEnd = 0.0;

  bool operator==(const StemGain&) const = default;
};

}  // namespace tessaro::audio_engine::render
