#pragma once
#include <cstdint>

namespace tessaro::audio_engine::video {

// One video frame of an export, copied whole from the planner to the sink.
struct PlannedFrame {
  std::int64_t index = 0;        // from 0
  std::int64_t timestampUs = 0;  // start of the frame
  std::int64_t durationUs = 0;
  double seconds = 0;  // timestampUs / 1e6
  double beat = 0;     // mix beat at the frame's start
};

}  // namespace tessaro::audio_engine::video
