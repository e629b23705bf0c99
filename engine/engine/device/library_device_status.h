#pragma once
// The effects library's report on its audio device: its state code (the library's own values),
// frames per callback, rate, output latency including one buffer, and the callbacks whose pull
// answered short.
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct LibraryDeviceStatus {
  std::int32_t state = 0;
  std::int32_t bufferSize = 0;
  double sampleRate = 0.0;
  double outputLatency = 0.0;
  std::uint32_t shortPulls = 0;
};

}  // namespace tessaro::audio_engine::engine
