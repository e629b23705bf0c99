#include "platform/os/threads/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "platform/os/threads/timer_resolution.h"

namespace tessaro::platform::os {
namespace {

int niceOfThisThread() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriority, AppliesToTheCallingThreadOnly) {
  const int mainNice = niceOfThisThread();
  std::thread worker([] {
    for (ThreadPriority priority : {ThreadPriority::belowNormal, ThreadPriority::idle, ThreadPriority::normal,
                                    ThreadPriority::timeCritical}) {
      const int before = niceOfThisThread();
      const bool applied = setCurrentThreadPriority(priority);
      // Raising may be refused to an unprivileged user; then nothing changes.
      EXPECT_EQ(niceOfThisThread(), applied ? niceValueOf(priority) : before) << static_cast<int>(priority);
    }
  });
  worker.join();
  EXPECT_EQ(niceOfThisThread(), mainNice);
}

TEST(ThreadPriority, ProAudioReportsWhetherItGotRealTime) {
  std::thread audio([] {
    const bool realTime = joinProAudioClass();
    const int policy = ::sched_getscheduler(0);
    if (realTime) {
      EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
      sched_param parameters{};
      ::sched_getparam(0, &parameters);
      EXPECT_EQ(parameters.sched_priority, kProAudioRealTimePriority);
    } else {
      EXPECT_EQ(policy, SCHED_OTHER);
    }
    std::cout << "Pro Audio scheduling: " << (realTime ? "SCHED_FIFO" : "fallback") << "\n";
  });
  audio.join();
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  TimerResolution resolution;  // nothing to request on this system
}

}  // namespace
}  // namespace tessaro::platform::os
