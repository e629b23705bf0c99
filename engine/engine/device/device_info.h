#pragma once
// The device's settings as the device output last read them: whether it is open, its rate, its
// buffer and latency, and the library's short-pull count (0 for the null device).
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct DeviceInfo {
  bool open = false;
  double sampleRate = 0.0;
  std::int32_t bufferSize = 0;
  double outputLatency = 0.0;  // seconds
  std::int32_t shortPulls = 0;
};

}  // namespace tessaro::audio_engine::engine
