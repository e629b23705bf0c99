/*
 * Checks the listing of this process's threads and the CPU time read by thread id. Workers publish
 * their id through one promise and then block on a second, so the test thread can examine them
 * while they are alive and idle, before it lets them end and joins them. The expected CPU times
 * come from the thread's own clock, read inside that thread.
 */
#include "platform/os/threads/process_threads.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/os/threads/thread_identity.h"

namespace tessaro::platform::os {
namespace {

std::int64_t ownCpuNanos() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

// Spins instead of sleeping, because a sleeping thread's CPU clock does not advance.
void burn(std::chrono::milliseconds cpu) {
  const std::int64_t until = ownCpuNanos() + std::chrono::nanoseconds(cpu).count();
  while (ownCpuNanos() < until) {
  }
}

// The result points into `threads`, so that vector must outlive it; a temporary list will do only
// for a comparison with nullptr.
const ProcessThread* find(const std::vector<ProcessThread>& threads, pid_t id) {
  const auto found = std::find_if(threads.begin(), threads.end(), [id](const ProcessThread& t) { return t.id == id; });
  return found != threads.end() ? &*found : nullptr;
}

TEST(ProcessThreads, ListsRunningThreadsWithNameAndStartAndForgetsEndedOnes) {
  std::promise<pid_t> started;
  std::promise<void> finish;
  std::thread worker([&] {
    setCurrentThreadName("tso.render.long.name");
    started.set_value(currentThreadId());
    finish.get_future().wait();
  });
  // The worker sets its name before it publishes the id, so the listing below cannot catch it
  // still unnamed.
  const pid_t id = started.get_future().get();
  const auto threads = processThreads();
  const ProcessThread* listed = find(threads, id);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->name, "tso.render.long.name");
  const ProcessThread* self = find(threads, currentThreadId());
  ASSERT_NE(self, nullptr);
  EXPECT_LE(self->startTime, listed->startTime);  // the test thread started first
  EXPECT_TRUE(threadCpuTime(id));
  finish.set_value();
  worker.join();
  // join returns once the thread has left its code; the kernel lets go of it a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threadCpuTime(id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(threadCpuTime(id), std::nullopt);
  EXPECT_EQ(find(processThreads(), id), nullptr);
}

TEST(ProcessThreads, CpuTimeByIdIsTheThreadsOwnCpuClock) {
  std::promise<std::pair<pid_t, std::int64_t>> burnt;
  std::promise<void> finish;
  std::thread worker([&] {
    burn(std::chrono::milliseconds(30));
    burnt.set_value({currentThreadId(), ownCpuNanos()});
    finish.get_future().wait();  // blocked: its clock stands still meanwhile
  });
  const auto [id, cpu] = burnt.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::optional<std::int64_t> seen = threadCpuTime(id);
  ASSERT_TRUE(seen);
  EXPECT_GE(*seen, cpu);
  // Leaves the worker 2 ms of CPU time to get from its own reading into the blocking wait.
  EXPECT_LT(*seen, cpu + 2'000'000);
  EXPECT_GE(*seen, 30'000'000);
  finish.set_value();
  worker.join();

  const std::int64_t before = ownCpuNanos();
  const std::optional<std::int64_t> own = threadCpuTime(currentThreadId());
  ASSERT_TRUE(own);
  EXPECT_GE(*own, before);
  // The added 1 allows equality, as the clock may show the same value twice in a row.
  EXPECT_LT(*own, ownCpuNanos() + 1);
}

TEST(ProcessThreads, IdsOfOtherProcessesAndNonsenseAreRefused) {
  EXPECT_EQ(threadCpuTime(1), std::nullopt);  // init, another process
  EXPECT_EQ(threadCpuTime(0), std::nullopt);
  EXPECT_EQ(threadCpuTime(-5), std::nullopt);
  // Linux thread ids stay below 2^22, so no thread can have this one.
  EXPECT_EQ(threadCpuTime(0x3ffffff0), std::nullopt);
}

}  // namespace
}  // namespace tessaro::platform::os
