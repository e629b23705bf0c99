/*
 * Exercises WakeEvent in both reset modes within one thread, between threads, between processes
 * and through a duplicated descriptor. A wait that succeeds on an automatic event uses the signal
 * up, while a manual event stays signalled until it is reset. Waits of 0ns read the state without
 * blocking, and in automatic mode such a read also consumes the signal.
 */
#include "platform/os/channels/wake_event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/os/tests/test_child_runner.h"

namespace tessaro::platform::os {
namespace {

using namespace std::chrono_literals;

// Polls a condition that has no event of its own to wait for. The condition is tested before the
// deadline, so one that already holds returns true without sleeping.
bool becomesTrue(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WakeEvent, ResetModesBehaveLikeWindowsEvents) {
  WakeEvent automatic(ResetMode::automatic);
  EXPECT_FALSE(automatic.wait(0ns));
  automatic.signal();
  automatic.signal();  // two signals before a wait still release one wait
  EXPECT_TRUE(automatic.wait(0ns));
  EXPECT_FALSE(automatic.wait(0ns));

  WakeEvent manual(ResetMode::manual);
  manual.signal();
  EXPECT_TRUE(manual.wait(0ns));
  EXPECT_TRUE(manual.wait(1ms));
  manual.reset();
  EXPECT_FALSE(manual.wait(0ns));
  manual.reset();  // resetting a reset event changes nothing
  EXPECT_FALSE(manual.wait(0ns));

  WakeEvent initially(ResetMode::automatic, true);
  EXPECT_TRUE(initially.wait(0ns));
  EXPECT_FALSE(initially.wait(0ns));
}

TEST(WakeEvent, WaitEndsAfterTheTimeOut) {
  WakeEvent event(ResetMode::automatic);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.wait(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(WakeEvent, AutomaticSignalReleasesOneWaitingThread) {
  WakeEvent event(ResetMode::automatic);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      event.wait();
      ++woken;
    });
  }
  // It does not matter whether the threads are waiting yet: the signal stays pending until one of
  // them takes it.
  event.signal();
  ASSERT_TRUE(becomesTrue([&] { return woken == 1; }));
  // Gives a wrongly released second thread time to show itself before the count is read again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken, 1);
  // Sent after the first signal is known to be consumed. Two signals pending together would merge
  // into one and leave a thread waiting forever.
  event.signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 2);
}

TEST(WakeEvent, ManualSignalReleasesEveryWaitingThread) {
  WakeEvent event(ResetMode::manual);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // A waiter that times out is not counted, so the total of 3 proves that each wait ended by
      // the signal.
      if (event.wait(5s)) ++woken;
    });
  }
  event.signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 3);
}

TEST(WakeEvent, WakesAnotherProcessBothWays) {
  WakeEvent work(ResetMode::automatic);
  WakeEvent done(ResetMode::automatic);
  const int rounds = 200;
  // The child gets the events as descriptors 3 and 4, the same numbers it is told in its
  // arguments.
  ChildProcess child = testing::startTestChild({"ping-pong", "3", "4", std::to_string(rounds)},
                                               {{work.fd(), 3}, {done.fd(), 4}});
  for (int i = 0; i < rounds; ++i) {
    // Each round waits for the answer before signalling again, so no two signals merge and 200
    // signals make 200 rounds.
    work.signal();
    ASSERT_TRUE(done.wait(5s)) << "round " << i;
  }
  EXPECT_EQ(child.wait(), (ExitStatus{0, 0}));
  // No answer is left over: the child signalled once for each round.
  EXPECT_FALSE(done.wait(0ns));
}

TEST(WakeEvent, AdoptedDuplicateIsTheSameEvent) {
  WakeEvent original(ResetMode::automatic);
  WakeEvent adopted = WakeEvent::adopt(original.duplicate(), ResetMode::automatic);
  EXPECT_NE(adopted.fd(), original.fd());
  original.signal();
  EXPECT_TRUE(adopted.wait(0ns));
  // The wait through the duplicate used up the signal for both, which shows that they share one
  // state rather than a copy of it.
  EXPECT_FALSE(original.wait(0ns));
}

}  // namespace
}  // namespace tessaro::platform::os
