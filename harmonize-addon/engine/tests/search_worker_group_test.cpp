/*
 * Runs small worker functions on a thread group and checks that each worker runs once and that
 * failures and scope exit end in a stop and a join. Counters are atomic because several threads
 * change them.
 */
#include "harmonize-addon/engine/search/search_worker_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tso::harmonize {
namespace {

TEST(SearchWorkerGroup, RunsEveryWorkerOnce) {
  std::atomic<int> ran{0};
  std::atomic<int> indexSum{0};
  SearchWorkerGroup group;
  group.start(5, [&](int index) {
    ++ran;
    indexSum += index;
  });
  group.join();
  EXPECT_EQ(ran.load(), 5);
  // The sum of the indices catches an index handed out twice, which the count alone would miss.
  EXPECT_EQ(indexSum.load(), 0 + 1 + 2 + 3 + 4);
}

TEST(SearchWorkerGroup, AFailedStartRunsNoWorkAndJoinsTheStartedThreads) {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int> worked{0};
  const ThreadStarter failOnFourth = [&](std::function<void()> body) {
    // Three threads start and the fourth attempt throws, so the started ones must hold back their
    // work until all threads exist.
    if (started.load() == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    // The count rises only after the body has returned, so reading 3 right after the throw shows
    // that the threads were joined.
    return std::thread([body = std::move(body), &ended] {
      body();
      ++ended;
    });
  };
  SearchWorkerGroup group(failOnFourth);
  EXPECT_THROW(group.start(6, [&](int) { ++worked; }), std::system_error);
  EXPECT_EQ(ended.load(), 3);  // joined before the failure was reported
  EXPECT_EQ(worked.load(), 0);
}

TEST(SearchWorkerGroup, AWorkerFailureStopsTheOthersAndReachesJoin) {
  SearchWorkerGroup group;
  std::atomic<int> stoppedWorkers{0};
  group.start(3, [&](int index) {
    // The other two workers loop until a stop is requested; if the failure did not request it,
    // join would never return.
    if (index == 0) throw std::runtime_error("worker failed");
    while (!group.stopRequested()) std::this_thread::yield();
    ++stoppedWorkers;
  });
  EXPECT_THROW(group.join(), std::runtime_error);
  EXPECT_EQ(stoppedWorkers.load(), 2);
}

TEST(SearchWorkerGroup, LeavingTheScopeStopsAndJoins) {
  std::atomic<int> stoppedWorkers{0};
  {
    // No join is called: the destructor has to request the stop first and then wait, as the
    // workers end only on that request.
    SearchWorkerGroup group;
    group.start(4, [&](int) {
      while (!group.stopRequested()) std::this_thread::yield();
      ++stoppedWorkers;
    });
  }
  EXPECT_EQ(stoppedWorkers.load(), 4);
}

}  // namespace
}  // namespace tso::harmonize
