#include "platform/os/threads/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

int niceValueOf(ThreadPriority priority) noexcept {
  switch (priority) {
    case ThreadPriority::idle: return 19;
    case ThreadPriority::lowest: return 10;
    case ThreadPriority::belowNormal: return 5;
    case ThreadPriority::normal: return 0;
    case ThreadPriority::aboveNormal: return -5;
    case ThreadPriority::highest: return -10;
    case ThreadPriority::timeCritical: return -20;
  }
  return 0;
}

bool setCurrentThreadPriority(ThreadPriority priority) {
  // On Linux the nice value belongs to the thread when addressed by its thread id.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceValueOf(priority)) == 0) return true;
  if (errno == EACCES || errno == EPERM) return false;
  throw errnoError("setpriority");
}

bool joinProAudioClass() {
  sched_param parameters{};
  parameters.sched_priority = std::clamp(kProAudioRealTimePriority, sched_get_priority_min(SCHED_FIFO),
                                         sched_get_priority_max(SCHED_FIFO));
  if (::sched_setscheduler(::gettid(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0) return true;
  setCurrentThreadPriority(ThreadPriority::timeCritical);
  return false;
}

}  // namespace tessaro::platform::os
