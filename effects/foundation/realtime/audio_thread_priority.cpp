/*
 * Prepares the calling thread for real-time work, first in the logger and then in the system's
 * scheduler.
 */
#include "effects/foundation/realtime/audio_thread_priority.h"

#include <system_error>

#include "effects/foundation/logging/logger.h"
#include "platform/os/threads/thread_priority.h"

namespace tessaro {

bool joinProAudioThreadClass() {
  // The mark stays even when the priority is refused.
  Logger::markCurrentThreadRealtime();
  try {
    return platform::os::joinProAudioClass();
  } catch (const std::system_error&) {
    return false;
  }
}

bool disableProcessPowerThrottling() { return true; }

}  // namespace tessaro
