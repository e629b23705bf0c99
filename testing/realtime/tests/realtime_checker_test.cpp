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

}  // namespace
}  // namespace tso::testing
