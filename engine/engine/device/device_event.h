#pragma once
// What the audio device tells the device output's listener, with a text (the error's reason).
#include <cstdint>

namespace tessaro::audio_engine::engine {

enum class DeviceEvent : std::int32_t {
  started = 0,
  stopped = 1,
  error = 2,
  devicesChanged = 3,
};

}  // namespace tessaro::audio_engine::engine
