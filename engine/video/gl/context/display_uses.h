#pragma once
// The process-wide use count of each EGL display: a display is initialized while any context uses
// it and terminated with its last context.
#include <cstddef>
#include <map>
#include <mutex>

namespace tessaro::audio_engine::video {

class DisplayUses {
 public:
  // Held around eglInitialize and each change of a count, and around eglTerminate.
  static std::mutex& mutex();
  // The counts; only with mutex() held.
  static std::map<void*, std::size_t>& counts();
  // The display's current count (takes the mutex).
  static std::size_t count(void* display);
};

}  // namespace tessaro::audio_engine::video
