/*
 * Checks that setCurrentThreadPriority moves the calling thread's nice value and no other
 * thread's, that niceValueOf follows the process's own nice value, and that joinProAudioClass
 * reports truthfully which scheduling it obtained. Priorities are changed on short-lived worker
 * threads, so the main thread keeps its nice value and policy as the base the other tests compare
 * with. One test starts this same binary under `nice` to repeat two of the others from a different
 * base.
 */
#include "platform/os/threads/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/os/processes/child_process.h"
#include "platform/os/threads/timer_resolution.h"

namespace tessaro::platform::os {
namespace {

// Asks by thread id, because on Linux the process id would give the main thread's value even when
// a worker calls this.
int niceOfThisThread() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriority, AppliesToTheCallingThreadOnly) {
  const int mainNice = niceOfThisThread();
  std::thread worker([] {
    // The first two steps lower the thread and the last two raise it, so an unprivileged run
    // passes through both outcomes: from a base of 0 it reaches 5, then 19, and stays at 19 when
    // the raises are refused.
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

// The levels are offsets from the process's own nice value; idle and time-critical are fixed ends.
TEST(ThreadPriority, LevelsAreOffsetsFromTheProcessPriority) {
  // -1 is a valid nice value as well as getpriority's error result, so errno has to be cleared
  // first and checked afterwards.
  errno = 0;
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_EQ(errno, 0);
  const auto within = [](int nice) { return std::clamp(nice, -20, 19); };
  EXPECT_EQ(niceValueOf(ThreadPriority::idle), 19);
  EXPECT_EQ(niceValueOf(ThreadPriority::lowest), within(process + 10));
  EXPECT_EQ(niceValueOf(ThreadPriority::belowNormal), within(process + 5));
  EXPECT_EQ(niceValueOf(ThreadPriority::normal), process);
  EXPECT_EQ(niceValueOf(ThreadPriority::aboveNormal), within(process - 5));
  EXPECT_EQ(niceValueOf(ThreadPriority::highest), within(process - 10));
  EXPECT_EQ(niceValueOf(ThreadPriority::timeCritical), -20);
}

// The two tests above in copies of this program started lowered, as under `nice`.
TEST(ThreadPriority, AProcessStartedLoweredKeepsItsLevelsBelowAndAboveIt) {
  // Started from 0, a base of 7 leaves the relative levels unclamped (lowest is 17), while 16
  // pushes belowNormal from 21 and lowest from 26 back to 19.
  for (const char* lowered : {"7", "16"}) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/nice";
    // The link is resolved here because inside the child /proc/self/exe would name `nice` itself.
    // The filter leaves this test out, so the copies do not start further copies.
    options.arguments = {"-n", lowered, std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=ThreadPriority.AppliesToTheCallingThreadOnly:"
                         "ThreadPriority.LevelsAreOffsetsFromTheProcessPriority"};
    options.descriptors = {{STDOUT_FILENO, STDOUT_FILENO}, {STDERR_FILENO, STDERR_FILENO}};
    EXPECT_EQ(ChildProcess::spawn(options).wait().code, 0) << "nice -n " << lowered;
  }
}

TEST(ThreadPriority, ProAudioReportsWhetherItGotRealTime) {
  std::thread audio([] {
    const bool realTime = joinProAudioClass();
    const int policy = ::sched_getscheduler(0);
    if (realTime) {
      // The kernel reports the reset-on-fork flag together with the policy, so SCHED_FIFO alone
      // would not compare equal.
      EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
      sched_param parameters{};
      ::sched_getparam(0, &parameters);
      EXPECT_EQ(parameters.sched_priority, kProAudioRealTimePriority);
    } else {
      // The fallback changes just the nice value, which leaves the thread in the normal scheduling
      // class.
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
