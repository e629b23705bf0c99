/*
 * Checks how the equations pool splits a loop into chunks, runs them on its workers and the
 * calling thread, and reports errors and time-outs. Chunks can finish in any order, so collect
 * sorts the ranges it was handed before a test compares them. The tests that make a job fail then
 * run another on the same pool, which must still work.
 */
#include "engine/video/presets/equations/equations_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/threads/thread_names.h"

namespace bc = tessaro::audio_engine::video::bc;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

namespace {

Ranges collect(bc::EquationsPool& pool, std::uint64_t count, std::uint64_t chunk) {
  std::mutex mutex;
  Ranges ranges;
  // The callback can run on several threads at once, so the vector needs the lock.
  pool.parallelFor(count, chunk, [&](std::uint64_t begin, std::uint64_t end) {
    std::lock_guard lock(mutex);
    ranges.emplace_back(begin, end);
  });
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

TEST(VisualizerEquationsPool, ChunksCoverTheItems) {
  bc::EquationsPool pool(3);
  EXPECT_EQ(collect(pool, 10, 3), (Ranges{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  EXPECT_EQ(collect(pool, 2, 5), (Ranges{{0, 2}}));
  EXPECT_EQ(collect(pool, 0, 5), Ranges{});
  // A chunk size of 0 acts as 1, so three items give three ranges.
  EXPECT_EQ(collect(pool, 3, 0), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
  // Many jobs in a row: every worker joins each job once.
  for (int job = 0; job < 200; ++job) ASSERT_EQ(collect(pool, 64, 4).size(), 16u);
}

TEST(VisualizerEquationsPool, WorkersAreNamedFromOne) {
  {
    bc::EquationsPool pool(3);
    collect(pool, 64, 1);
  }
  std::vector<std::string> names;
  for (const auto& thread : tessaro::audio_engine::core::namedThreads()) names.push_back(thread.name);
  // The pool has gone out of scope by now, so its thread names must outlast it in the list.
  for (const char* name : {"tso.bc.1", "tso.bc.2", "tso.bc.3"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(VisualizerEquationsPool, WithoutWorkersTheCallerRunsEverything) {
  bc::EquationsPool pool(0, std::chrono::milliseconds(1));
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  Ranges ranges;
  pool.parallelFor(10, 3, [&](std::uint64_t begin, std::uint64_t end) {
    ranOn = std::this_thread::get_id();
    ranges.emplace_back(begin, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no time limit applies
  });
  // Without workers the range isn't split: the chunk size of 3 has no effect, and the callback
  // gets 0 to 10 in one call.
  EXPECT_EQ(ranges, (Ranges{{0, 10}}));
  EXPECT_EQ(ranOn, caller);
}

TEST(VisualizerEquationsPool, FirstErrorIsRethrownAndStopsTheJob) {
  bc::EquationsPool pool(3);
  std::atomic<int> calls{0};
  try {
    pool.parallelFor(1000, 1, [&](std::uint64_t begin, std::uint64_t) {
      ++calls;
      if (begin == 0) throw std::runtime_error("first chunk failed");
      // The sleep slows the other chunks, so the error from chunk 0 can stop the job before all
      // 1000 have run.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    FAIL() << "no error reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first chunk failed");
  }
  EXPECT_LT(calls.load(), 1000);
  // The flag still shows the failure after parallelFor has thrown; the next successful job leaves
  // it false.
  EXPECT_TRUE(pool.aborted());
  EXPECT_EQ(collect(pool, 5, 5), (Ranges{{0, 5}}));  // usable afterwards
  EXPECT_FALSE(pool.aborted());
}

TEST(VisualizerEquationsPool, ChunkStillRunningPastTheLimitTimesOut) {
  bc::EquationsPool pool(2, std::chrono::seconds(1));
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> blocking{false};
  std::atomic<bool> sawAbort{false};
  const auto started = std::chrono::steady_clock::now();
  try {
    pool.parallelFor(200, 1, [&](std::uint64_t, std::uint64_t) {
      // The limit counts from when the caller ran out of chunks, so only a worker's chunk may hang.
      if (std::this_thread::get_id() == caller) {
        // Keeps the caller from draining all 200 chunks before a worker has taken one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      // The first worker chunk to arrive gets false from exchange and goes on to hang; later ones
      // return at once, so a single chunk holds up the job.
      if (blocking.exchange(true)) return;
      while (!pool.aborted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sawAbort = true;
      throw std::runtime_error("dropped: the time-out replaces it");
    });
    FAIL() << "the job did not time out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "butterchurn's equations pool: a loop took more than 1 s");
  }
  EXPECT_TRUE(sawAbort.load());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(collect(pool, 4, 2), (Ranges{{0, 2}, {2, 4}}));
}

}  // namespace
