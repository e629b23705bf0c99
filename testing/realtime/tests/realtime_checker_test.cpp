// The checker counts what its own thread does while it lives, and nothing else.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/realtime/realtime_checker.h"

namespace tso::testing {
namespace {

// Keeps the compiler from leaving out an allocation whose memory is never used.
void keep(const void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

TEST(RealtimeChecker, CountsAllocationsAndReleasesOfItsThread) {
  RealtimeChecker checker;
  auto number = std::make_unique<int>(3);
  keep(number.get());
  std::vector<float> samples(4096);
  samples.push_back(1.0f);  // grows: one more allocation and the old buffer's release
  std::string text(100, 'x');
  keep(samples.data());
  keep(text.data());
  number.reset();
  const RealtimeUsage usage = checker.stop();
  EXPECT_EQ(usage.allocations, 4u);
  EXPECT_EQ(usage.releases, 2u);
  EXPECT_EQ(usage.lockWaits, 0u);
}

TEST(RealtimeChecker, CountsEveryBlockingWaitButNoTryLock) {
  std::mutex mutex;
  std::shared_mutex shared;
  std::condition_variable condition;
  RealtimeChecker checker;
  { const std::lock_guard<std::mutex> hold(mutex); }
  { const std::shared_lock<std::shared_mutex> read(shared); }
  { const std::unique_lock<std::shared_mutex> write(shared); }
  {
    std::unique_lock<std::mutex> hold(mutex);
    condition.wait_for(hold, std::chrono::milliseconds(1));
  }
  if (mutex.try_lock()) mutex.unlock();
  const RealtimeUsage usage = checker.stop();
  EXPECT_EQ(usage.lockWaits, 5u);  // lock, read, write, lock, the timed wait
  EXPECT_EQ(usage.allocations, 0u);
}

TEST(RealtimeChecker, PlainArithmeticCountsNothing) {
  float buffer[256] = {};
  RealtimeChecker checker;
  for (int i = 0; i < 256; ++i) buffer[i] = float(i) * 0.5f;
  EXPECT_EQ(checker.stop(), RealtimeUsage{});
  EXPECT_EQ(buffer[255], 127.5f);
}

TEST(RealtimeChecker, OtherThreadsAndTimeOutsideAreNotCounted) {
  RealtimeChecker checker;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::thread other;  // started and joined outside the checker's count below
  {
    const RealtimeUsage atStart = checker.usage();
    EXPECT_EQ(atStart, RealtimeUsage{});
  }
  checker.stop();
  other = std::thread([&] {
    const std::lock_guard<std::mutex> hold(mutex);
    std::vector<int> grown(1000);
    keep(grown.data());
    done = true;
  });
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(checker.usage(), RealtimeUsage{});
}

TEST(RealtimeChecker, NestedCheckersEachCountFromTheirStart) {
  RealtimeChecker outer;
  auto first = std::make_unique<int>(1);
  keep(first.get());
  RealtimeUsage innerUsage;
  {
    RealtimeChecker inner;
    auto second = std::make_unique<int>(2);
    keep(second.get());
    second.reset();
    innerUsage = inner.stop();
  }
  const RealtimeUsage outerUsage = outer.stop();
  EXPECT_EQ(innerUsage.allocations, 1u);
  EXPECT_EQ(innerUsage.releases, 1u);
  EXPECT_EQ(outerUsage.allocations, 2u);
}

// A thread that was waiting before the checker started and works while it runs is counted by an
// every-thread checker (and by it alone).
TEST(RealtimeChecker, AnEveryThreadCheckerCountsOtherThreadsToo) {
  std::mutex mutex, other;
  std::condition_variable go;
  bool started = false;
  std::atomic<bool> running{false}, done{false}, leave{false};
  // The thread's start and end (which frees what started it) fall outside the checkers.
  std::thread worker([&] {
    running = true;
    {
      std::unique_lock<std::mutex> hold(mutex);
      go.wait(hold, [&] { return started; });
    }
    {
      std::vector<int> grown(1000);
      keep(grown.data());
    }
    { const std::lock_guard<std::mutex> hold(other); }
    done = true;
    while (!leave.load()) std::this_thread::yield();
  });
  while (!running.load()) std::this_thread::yield();
  RealtimeChecker everyThread(CountedThreads::every);
  RealtimeChecker calling;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    started = true;
  }
  go.notify_all();
  while (!done.load()) std::this_thread::yield();
  const RealtimeUsage own = calling.stop();
  const RealtimeUsage all = everyThread.stop();
  leave = true;
  worker.join();
  EXPECT_EQ(own, (RealtimeUsage{0, 0, 1}));
  // The worker's vector and its release, its lock and this thread's lock (and the worker's wait,
  // when it began only after the checker).
  EXPECT_EQ(all.allocations, 1u);
  EXPECT_EQ(all.releases, 1u);
  EXPECT_GE(all.lockWaits, 2u);
  EXPECT_EQ(everyThread.usage(), all);
}

}  // namespace
}  // namespace tso::testing
