#include "platform/os/threads/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

// The main thread's nice value when this code was loaded: the process's own priority, read before
// any of its threads is moved (a program may lower its main thread first thing).
int startNice() noexcept {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  return errno == 0 ? nice : 0;
}

const int kProcessNice = startNice();

}  // namespace

int niceValueOf(ThreadPriority priority) noexcept {
  int offset = 0;
  switch (priority) {
    case ThreadPriority::idle: return 19;
    case ThreadPriority::lowest: offset = 10; break;
    case ThreadPriority::belowNormal: offset = 5; break;
    case ThreadPriority::normal: offset = 0; break;
    case ThreadPriority::aboveNormal: offset = -5; break;
    case ThreadPriority::highest: offset = -10; break;
    case ThreadPriority::timeCritical: return -20;
  }
  return std::clamp(kProcessNice + offset, -20, 19);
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
