#pragma once
// A frame range of one source that a play waits for.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::stems {

struct BlockingRange {
  std::string audioKey;
  std::int64_t start = 0;  // first frame, at 44100 Hz
  std::int64_t end = 0;    // the frame after the range
};

}  // namespace tessaro::audio_engine::stems
