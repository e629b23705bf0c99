// The lane gate, the lane worker pool and the job thread, with real threads.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "effects/lanes/tests/thread_count.h"
#include "effects/lanes/threads/job_thread.h"
#include "effects/lanes/threads/lane_gate.h"
#include "effects/lanes/threads/lane_thread_pool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread that keeps trying to process blocks on the lane until told to stop.
class ProcessingThread {
 public:
  explicit ProcessingThread(LaneGate& gate)
      : thread([this, &gate] {
          while (!stop.load()) {
            // The scope lives to the end of the turn, so the thread yields while still inside the
            // gate and is outside it just briefly between two turns.
            LaneGate::ProcessingScope scope(gate);
            (scope ? entered : refused).fetch_add(1);
            std::this_thread::yield();
          }
        }) {}
  ~ProcessingThread() {
    // The flag must be set before the join, or the loop would never end and the join would hang.
    stop.store(true);
    thread.join();
  }

  std::atomic<int> entered{0};
  std::atomic<int> refused{0};

 private:
  std::atomic<bool> stop{false};
  // Declared last, because members are built in declaration order and the new thread uses the
  // counters and the stop flag at once.
  std::thread thread;
};

// Waits up to ten seconds for the condition.
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + 10s;
  // The condition is tested before the deadline, so one that already holds returns true without
  // waiting.
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// One block that stays inside the gate until released.
class LongBlock {
 public:
  explicit LongBlock(LaneGate& gate)
      : thread([this, &gate] {
          LaneGate::ProcessingScope scope(gate);
          // Signalled after the scope is built, so once the constructor returns, the block has
          // passed through the gate's entry. Admission is not checked here: build it while no
          // structural change is pending.
          inside.set_value();
          leave.get_future().wait();
        }) {
    inside.get_future().wait();
  }
  ~LongBlock() {
    release();
    thread.join();
  }
  void release() {
    // A promise can be set just once and throws on a second try. The flag lets a test release
    // early and the destructor release again. It is a plain bool, so call this from the owning
    // thread.
    if (!released) leave.set_value();
    released = true;
  }

 private:
  std::promise<void> inside;
  std::promise<void> leave;
  bool released = false;
  // Declared last, since the thread sets and waits on the two promises above as soon as it starts.
  std::thread thread;
};

TEST(LaneGate, AStructuralChangeWaitsForTheBlockInsideAndRefusesNewOnes) {
  LaneGate gate;
  EXPECT_TRUE(gate.beginStructuralChange());
  {
    LaneGate::ProcessingScope refused(gate);
    EXPECT_FALSE(refused);
    LaneGate::ProcessingScope refusedAgain(gate);
    // Both scopes are still alive here, yet the active count below is 0: a refused entry is
    // counted as refused and takes no place inside.
    EXPECT_EQ(gate.getRefusedEntries(), 2);
    EXPECT_EQ(gate.getActive(), 0);
  }
  gate.endStructuralChange();
  EXPECT_TRUE(LaneGate::ProcessingScope(gate).isAdmitted());

  LongBlock block(gate);
  // The change needs its own thread because beginStructuralChange blocks while a block is inside.
  auto change = std::async(std::launch::async, [&] { return gate.beginStructuralChange(); });
  ASSERT_TRUE(waitFor([&] { return gate.isStructuralChangePending(); }));
  // Pending is already true while the call has not returned, so the flag announces a change that
  // waits as well as one that was granted.
  EXPECT_EQ(change.wait_for(20ms), std::future_status::timeout);
  // The release has to come before change.get(), which would otherwise wait until the gate gives
  // up.
  block.release();
  EXPECT_TRUE(change.get());
  gate.endStructuralChange();
}

TEST(LaneGate, GivesUpAfterTwoSecondsOfContinuousProcessingAndOpensAgain) {
  LaneGate gate;
  LongBlock block(gate);
  // The long block keeps the gate occupied for the whole wait, while this thread supplies the
  // steady stream of entries to be refused.
  ProcessingThread processing(gate);
  ASSERT_TRUE(waitFor([&] { return processing.entered.load() > 0; }));
  const auto start = Clock::now();
  const bool acquired = gate.beginStructuralChange();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(acquired);
  EXPECT_NEAR(seconds, 2.0, 0.2);
  EXPECT_FALSE(gate.isStructuralChangePending());
  const int entered = processing.entered.load();
  // New entries after the failed attempt show that giving up reopened the gate without a call to
  // endStructuralChange.
  EXPECT_TRUE(waitFor([&] { return processing.entered.load() > entered; }));
  EXPECT_GT(gate.getRefusedEntries(), 0);
  // The counts can be compared exactly: a single thread adds to both counters in order, so once
  // entered has grown, the earlier refusals are in refused too. The long block was admitted and
  // adds none.
  EXPECT_EQ(gate.getRefusedEntries(), processing.refused.load());
}

TEST(LaneGate, AnExternalHoldLetsTheEngineInUncountedAndKeepsChangesOut) {
  LaneGate gate;
  ASSERT_TRUE(gate.enterExternally());
  {
    LaneGate::ProcessingScope scope(gate);
    EXPECT_EQ(scope.getState(), LaneGate::ProcessingScope::State::HeldExternally);
    // The external hold is the 1. The engine's scope adds nothing on entry and takes nothing away
    // when it closes, so the count is still 1 after the block.
    EXPECT_EQ(gate.getActive(), 1);
  }
  EXPECT_EQ(gate.getActive(), 1);
  // The hold is not released during these 50 ms, so the change times out. The next line shows that
  // a failed change is not a refused entry.
  EXPECT_FALSE(gate.beginStructuralChange(50ms));
  EXPECT_EQ(gate.getRefusedEntries(), 0);

  auto change = std::async(std::launch::async, [&] { return gate.beginStructuralChange(); });
  ASSERT_TRUE(waitFor([&] { return gate.isStructuralChangePending(); }));
  // While the change waits, the held lane still processes.
  EXPECT_TRUE(LaneGate::ProcessingScope(gate).isAdmitted());
  gate.exitExternally();
  EXPECT_TRUE(change.get());
  // The change is now granted and not yet ended, so an external entry is turned away and counted
  // like a refused block.
  EXPECT_FALSE(gate.enterExternally());
  EXPECT_EQ(gate.getRefusedEntries(), 1);
  EXPECT_EQ(gate.getActive(), 0);
  gate.endStructuralChange();
}

TEST(LaneGate, StructuralScopeReleasesOnlyWhatItAcquired) {
  LaneGate gate;
  {
    LaneGate::StructuralScope scope(gate);
    EXPECT_TRUE(scope);
    EXPECT_TRUE(gate.isStructuralChangePending());
  }
  EXPECT_FALSE(gate.isStructuralChangePending());
}

TEST(LaneThreadPool, RunsEveryIndexOnceAcrossManyBatches) {
  LaneThreadPool pool(7);
  EXPECT_EQ(pool.getThreadCount(), 7);
  std::vector<std::atomic<int>> calls(3);
  // Three indices for seven threads: the surplus threads must not run an index a second time.
  pool.run(3, [&](std::size_t i) { calls[i].fetch_add(1); });
  for (const auto& count : calls) EXPECT_EQ(count.load(), 1);

  bool called = false;
  pool.run(0, [&](std::size_t) { called = true; });
  EXPECT_FALSE(called);

  std::vector<std::atomic<int>> many(257);
  for (int batch = 0; batch < 200; ++batch) {
    // The counter lives for one turn of the loop, so run must not return while a job is still
    // using it. Reading 257 straight after run checks that.
    std::atomic<int> inBatch{0};
    pool.run(many.size(), [&](std::size_t i) {
      many[i].fetch_add(1);
      inBatch.fetch_add(1);
    });
    ASSERT_EQ(inBatch.load(), 257);
  }
  for (const auto& count : many) EXPECT_EQ(count.load(), 200);
}

TEST(LaneThreadPool, AThrowingJobReachesTheCallerAfterTheOtherIndices) {
  LaneThreadPool pool(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(16,
                        [&](std::size_t i) {
                          // Counted before the throw, so index 5 is among the 16. A pool that
                          // dropped the remaining indices after the failure would give a smaller
                          // number.
                          ran.fetch_add(1);
                          if (i == 5) throw std::runtime_error("lane 5");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 16);
  std::atomic<int> again{0};
  // A second batch shows that the stored exception is not thrown again and that the threads
  // survived it.
  pool.run(4, [&](std::size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 4);
}

TEST(LaneThreadPool, JoinsItsThreadsOnDestruction) {
  // Taken before the pool exists, so that the difference is the pool's own threads; the calling
  // thread is in both numbers.
  const int before = processThreadCount();
  {
    LaneThreadPool pool(LaneThreadPool::defaultThreadCount());
    EXPECT_EQ(processThreadCount(), before + pool.getThreadCount());
  }
  EXPECT_EQ(processThreadCount(), before);
  EXPECT_GE(LaneThreadPool::defaultThreadCount(), 1);
  EXPECT_LE(LaneThreadPool::defaultThreadCount(), 7);
}

TEST(JobThread, CollectWaitsForThePostedJobAndThenFreesTheSlot) {
  const int before = processThreadCount();
  // Held in an optional so that reset() can destroy it inside the test and the thread count can be
  // read afterwards.
  std::optional<JobThread> thread(std::in_place);
  // Its thread starts with it: a post from a render thread must start none.
  EXPECT_EQ(processThreadCount(), before + 1);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(thread->post([&] {
    // The sleep makes it likely that collect() is called while the job is still running and really
    // has to wait.
    std::this_thread::sleep_for(20ms);
    ran.store(true);
  }));
  EXPECT_EQ(processThreadCount(), before + 1);
  EXPECT_TRUE(thread->isPosted());
  thread->collect();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(thread->isPosted());
  const auto start = Clock::now();
  // With nothing posted, both calls must return at once instead of waiting for a job that will not
  // come.
  thread->collect();
  thread->waitUntilDone();
  EXPECT_LT(Clock::now() - start, 1s);
  thread.reset();
  EXPECT_EQ(processThreadCount(), before);
}

TEST(JobThread, RefusesAPostOverAPendingJobButNotOverAFinishedOne) {
  JobThread thread;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(thread.post([&] {
    runs.fetch_add(1);
    // The job blocks here until the test releases it, so the next post is certain to meet an
    // unfinished job.
    released.wait();
  }));
  EXPECT_FALSE(thread.post([&] { runs.fetch_add(100); }));
  release.set_value();
  thread.waitUntilDone();
  // Done is not the same as collected: the finished job keeps the slot marked as posted, yet the
  // next post may replace it.
  EXPECT_TRUE(thread.isPosted());
  ASSERT_TRUE(thread.post([&] { runs.fetch_add(10); }));
  thread.collect();
  // 1 from the first job and 10 from the third. The refused job would have added 100.
  EXPECT_EQ(runs.load(), 11);
}

TEST(JobThread, AThrowingJobReachesCollect) {
  JobThread thread;
  ASSERT_TRUE(thread.post([] { throw std::runtime_error("block failed"); }));
  EXPECT_THROW(thread.collect(), std::runtime_error);
  // An empty job is accepted by post; the failure to call it comes out of collect, like an
  // exception thrown by a job. The last post shows that neither error lingers.
  ASSERT_TRUE(thread.post({}));
  EXPECT_THROW(thread.collect(), std::bad_function_call);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(thread.post([&] { ran.store(true); }));
  EXPECT_NO_THROW(thread.collect());
  EXPECT_TRUE(ran.load());
}

}  // namespace
