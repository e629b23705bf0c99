#pragma once
#include <cstdint>

namespace tessaro::audio_engine::video {

// The eight progress counters of one video export, copied whole under the driver's lock.
struct ExportProgress {
  std::int64_t framesDrawn = 0;
  std::int64_t blocksDone = 0;
  double drawMs = 0;
  double composeMs = 0;
  double readbackMs = 0;
  double encodeMs = 0;
  double planMs = 0;
  double planWaitMs = 0;
};

}  // namespace tessaro::audio_engine::video
