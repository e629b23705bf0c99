#include "engine/core/threads/thread_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/system/child_process.h"
#include "engine/core/threads/cpu_topology.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"
#include "platform/os/threads/processor_affinity.h"

namespace core = tessaro::audio_engine::core;
namespace trace = tessaro::audio_engine::core::trace;

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;

void spinFor(std::chrono::microseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(ParallelFor, EmptyAndSmallCountsRunOnTheCaller) {
  int calls = 0;
  core::parallelFor(0, 1, [&](std::int64_t, std::int64_t) { ++calls; });
  core::parallelFor(-5, 1, [&](std::int64_t, std::int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  std::vector<Range> ranges;
  const auto caller = std::this_thread::get_id();
  core::parallelFor(10, 100, [&](std::int64_t begin, std::int64_t end) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ranges.emplace_back(begin, end);
  });
  EXPECT_EQ(ranges, (std::vector<Range>{{0, 10}}));
}

TEST(ParallelFor, SplitsIntoAtMostSixteenRangesPerParticipant) {
  if (core::hardwareThreads() < 4) GTEST_SKIP() << "needs 4 hardware threads";
  std::mutex mutex;
  std::vector<Range> ranges;
  std::vector<std::atomic<int>> covered(1000);
  core::parallelFor(
      1000, 1,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) covered[static_cast<std::size_t>(i)]++;
        std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
      },
      4);
  EXPECT_LE(ranges.size(), 64u);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges.size(), 63u);
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) EXPECT_EQ(ranges[i].second - ranges[i].first, 16);
  EXPECT_EQ(ranges.back(), (Range{992, 1000}));
  for (const auto& count : covered) EXPECT_EQ(count.load(), 1);
}

TEST(ParallelForChunks, ChunksInOrderOfIndex) {
  std::mutex mutex;
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> chunks;
  core::parallelForChunks(10, 3, [&](std::int64_t index, std::int64_t begin, std::int64_t end) {
    std::lock_guard lock(mutex);
    chunks.emplace_back(index, begin, end);
  });
  std::sort(chunks.begin(), chunks.end());
  EXPECT_EQ(chunks, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                        {0, 0, 3}, {1, 3, 6}, {2, 6, 9}, {3, 9, 10}}));
  try {
    core::parallelForChunks(std::int64_t{1} << 31, 1, [](std::int64_t, std::int64_t, std::int64_t) {});
    ADD_FAILURE() << "no error";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "parallelForChunks: too many chunks");
  }
}

// Counts and chunk sizes near the top of the 64-bit range, where rounding up by adding the divisor
// or ending a range at begin + length would overflow.
TEST(ParallelForChunks, CountsAndChunksNearTheLimitCoverEveryItemOnce) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kHalf = std::int64_t{1} << 62;
  using Chunk = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  const struct {
    std::int64_t count;
    std::int64_t chunk;
    std::vector<Chunk> expected;
  } cases[] = {
      {10, kMax, {{0, 0, 10}}},
      {kMax, kMax, {{0, 0, kMax}}},
      {kMax, kMax - 1, {{0, 0, kMax - 1}, {1, kMax - 1, kMax}}},
      {kMax, kHalf + 1, {{0, 0, kHalf + 1}, {1, kHalf + 1, kMax}}},
      {kMax, kHalf, {{0, 0, kHalf}, {1, kHalf, kMax}}},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::vector<Chunk> chunks;
    core::parallelForChunks(c.count, c.chunk, [&](std::int64_t index, std::int64_t begin, std::int64_t end) {
      std::lock_guard lock(mutex);
      chunks.emplace_back(index, begin, end);
    });
    std::sort(chunks.begin(), chunks.end());
    EXPECT_EQ(chunks, c.expected) << c.count << " in chunks of " << c.chunk;
  }
}

TEST(ParallelFor, CountsAndGrainsNearTheLimitCoverEveryItemOnce) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {kMax, kMax}, {kMax, kMax - 1}, {kMax, (std::int64_t{1} << 62) + 1}, {kMax, 1}, {kMax - 1, 3}};
  for (const auto& [count, grain] : cases) {
    std::mutex mutex;
    std::vector<Range> ranges;
    core::parallelFor(
        count, grain,
        [&](std::int64_t begin, std::int64_t end) {
          std::lock_guard lock(mutex);
          ranges.emplace_back(begin, end);
        },
        4);
    std::sort(ranges.begin(), ranges.end());
    ASSERT_FALSE(ranges.empty()) << count << " by " << grain;
    EXPECT_EQ(ranges.front().first, 0);
    EXPECT_EQ(ranges.back().second, count) << count << " by " << grain;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].first, ranges[i].second);
      if (i + 1 < ranges.size()) {
        EXPECT_EQ(ranges[i].second, ranges[i + 1].first);
      }
    }
  }
}

// Each item of the outer call makes one inner call, however the outer count was cut into ranges
// (one range on one processor, 32 on two or three, 64 from four up). A pool job of four
// participants fans out on any machine, so the inner calls run inside jobs even on one processor.
TEST(ParallelFor, NestedCallsRunInlineOnTheirThread) {
  std::atomic<int> inner{0};
  std::atomic<int> wrongThread{0};
  const auto innerCall = [&] {
    const auto outer = std::this_thread::get_id();
    core::parallelFor(100, 1, [&](std::int64_t begin, std::int64_t end) {
      if (std::this_thread::get_id() != outer) wrongThread++;
      inner += static_cast<int>(end - begin);
    });
  };
  core::parallelFor(64, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t item = begin; item < end; ++item) innerCall();
  });
  EXPECT_EQ(inner.load(), 64 * 100);
  core::ThreadPool::instance().run(64, 4, [&](std::int32_t, std::int32_t) { innerCall(); });
  EXPECT_EQ(inner.load(), 2 * 64 * 100);
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST(ThreadPool, ExceptionsReachTheCallerAndStopUnstartedItems) {
  if (core::hardwareThreads() < 2) GTEST_SKIP() << "needs 2 hardware threads";
  std::atomic<int> ran{0};
  try {
    core::ThreadPool::instance().run(10000, 4, [&](std::int32_t item, std::int32_t) {
      ran++;
      if (item == 3) throw std::runtime_error("item 3 failed");
      spinFor(std::chrono::microseconds(20));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 3 failed");
  }
  const int afterReturn = ran.load();
  EXPECT_LT(afterReturn, 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), afterReturn);  // nothing runs after the caller got the exception

  // Only the first exception is kept; the pool serves the next job normally.
  EXPECT_THROW(core::ThreadPool::instance().run(64, 4, [](std::int32_t, std::int32_t) { throw std::logic_error("all"); }),
               std::logic_error);
  std::atomic<int> sum{0};
  core::ThreadPool::instance().run(100, 4, [&](std::int32_t item, std::int32_t) { sum += item; });
  EXPECT_EQ(sum.load(), 4950);
}

// Claims past the end of a job of nearly 2^31 items must not wrap around into item numbers that
// never existed. The job lives in static storage, so that a participant running late cannot reach
// a finished frame.
std::atomic<bool> sawItemOutOfRange{false};
void largeJobItem(std::int32_t item, std::int32_t) {
  if (item < 0) {
    sawItemOutOfRange = true;
    throw std::runtime_error("item out of range");
  }
  if (item == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the worker is busy with items meanwhile
    throw std::runtime_error("first item failed");
  }
  spinFor(std::chrono::microseconds(100));
}

TEST(ThreadPool, AFailingJobOfNearlyTwoToThe31ItemsClaimsNothingOutOfRange) {
  if (core::hardwareThreads() < 2) GTEST_SKIP() << "needs 2 hardware threads";
  static constexpr auto job = largeJobItem;
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_THROW(core::ThreadPool::instance().run(std::numeric_limits<std::int32_t>::max(), 2, job),
                 std::runtime_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(sawItemOutOfRange.load());
}

TEST(ThreadPool, ParticipantsStayWithinTheJobsCount) {
  std::mutex mutex;
  std::vector<std::int32_t> participants;
  core::ThreadPool::instance().run(200, 3, [&](std::int32_t, std::int32_t participant) {
    spinFor(std::chrono::microseconds(10));
    std::lock_guard lock(mutex);
    participants.push_back(participant);
  });
  ASSERT_EQ(participants.size(), 200u);
  for (std::int32_t participant : participants) {
    EXPECT_GE(participant, 0);
    EXPECT_LT(participant, 3);
  }
}

TEST(ThreadPool, ManySmallJobsFromSeveralCallers) {
  constexpr int callers = 6;
  constexpr int jobs = 300;
  std::atomic<std::int64_t> total{0};
  std::atomic<int> failures{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int j = 0; j < jobs; ++j) {
        std::int64_t local = 0;
        std::mutex mutex;
        try {
          core::parallelFor(
              257, 1,
              [&](std::int64_t begin, std::int64_t end) {
                if (c == 0 && j % 10 == 0 && begin == 0) throw std::runtime_error("planned");
                std::int64_t part = 0;
                for (std::int64_t i = begin; i < end; ++i) part += i;
                // Nested work runs inline and still covers everything.
                std::atomic<std::int64_t> nested{0};
                core::parallelFor(8, 1, [&](std::int64_t b, std::int64_t e) { nested += e - b; });
                if (nested.load() != 8) wrong++;
                std::lock_guard lock(mutex);
                local += part;
              },
              8);
          if (local != 257 * 256 / 2) wrong++;
          total += local;
        } catch (const std::runtime_error&) {
          failures++;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failures.load(), jobs / 10);
  EXPECT_EQ(total.load(), static_cast<std::int64_t>(callers * jobs - jobs / 10) * (257 * 256 / 2));
}

TEST(ThreadPool, MoreCallersThanSlotsRunSerially) {
  constexpr int callers = 70;  // beyond the 64 job slots, all held at once
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&] {
      core::ThreadPool::instance().run(2, 2, [&](std::int32_t, std::int32_t) {
        started++;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        done++;
      });
    });
  }
  while (started.load() < callers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(done.load(), callers * 2);
}

// A worker spins only within its allowance after an item it ran. Here the caller claims the single
// item of each job itself and works on it long enough for a worker to join, so workers join the jobs
// and mostly run nothing: well past the last item a worker ran, none may still be spinning, however
// many jobs keep coming. Counting joins and wake-ups as work kept one spinning in 40-95 % of the
// samples; a loaded machine that preempts a worker inside its brief idle check shows up to ~12 %.
TEST(ThreadPool, WorkersThatRunNothingSleepWhileJobsKeepComing) {
  if (core::hardwareThreads() < 2) GTEST_SKIP() << "needs 2 hardware threads";
  using Clock = std::chrono::steady_clock;
  core::ThreadPool& pool = core::ThreadPool::instance();
  // With more workers, those woken in turn win more items from the caller and spin their allowance;
  // a loaded machine that preempts them there stretches it past the window the samples leave out.
  if (pool.spawned() > 1) GTEST_SKIP() << "needs a pool of the one worker it starts (run alone, as ctest does)";
  pool.run(2, 2, [](std::int32_t, std::int32_t) {});
  core::stopPoolSpinning();
  for (int wait = 0; wait < 5000 && pool.spinning() > 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A worker that wins the item from the caller has earned its allowance (a quarter of a
  // millisecond); samples within a millisecond of such an item are left out.
  std::atomic<Clock::rep> lastWorkerItem{0};
  std::atomic<int> ranByWorkers{0};
  int samples = 0;
  int spinningSamples = 0;
  for (int job = 0; job < 4000; ++job) {
    pool.run(1, 2, [&](std::int32_t, std::int32_t participant) {
      spinFor(std::chrono::microseconds(5));
      if (participant == 0) return;
      ranByWorkers++;
      lastWorkerItem = Clock::now().time_since_epoch().count();
    });
    // Well inside the allowance, so a worker that took joins or wake-ups for work would never stop.
    const auto next = Clock::now() + std::chrono::microseconds(20);
    for (auto now = Clock::now(); now < next; now = Clock::now()) {
      if (now - Clock::time_point(Clock::duration(lastWorkerItem.load())) < std::chrono::milliseconds(1)) continue;
      ++samples;
      if (pool.spinning() > 0) ++spinningSamples;
    }
  }
  ASSERT_GT(samples, 0) << ranByWorkers.load() << " items ran on workers";
  EXPECT_LT(spinningSamples, samples / 3) << ranByWorkers.load() << " items ran on workers";
  core::stopPoolSpinning();
}

TEST(ThreadPool, WorkersAreNamedAndMarkParkAndWake) {
  if (core::hardwareThreads() < 2) GTEST_SKIP() << "needs 2 hardware threads";
  trace::start({trace::Mode::trace, std::nullopt, {}});
  // Every worker takes part, then parks during the recording once its spin is over.
  const std::int32_t everyone = core::hardwareThreads();
  core::ThreadPool::instance().run(everyone * 4, everyone,
                                   [](std::int32_t, std::int32_t) { spinFor(std::chrono::microseconds(50)); });
  // A loaded machine may keep a worker from parking in one pause: several rounds give it the chance.
  for (int round = 0; round < 10; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    core::ThreadPool::instance().run(16, 2, [](std::int32_t, std::int32_t) { spinFor(std::chrono::microseconds(50)); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  trace::stop();
  int parks = 0;
  int wakes = 0;
  bool workerListed = false;
  std::string current;
  trace::visit([&](const trace::RecordedThread& thread) {
        current = thread.name;
        if (thread.name == "pool worker" && thread.osName.rfind("tso.pool.", 0) == 0 &&
            thread.kind == static_cast<int>(trace::ThreadKind::Pool)) {
          workerListed = true;
        }
      },
      [&](const trace::EventView& event) {
        if (current != "pool worker") return;
        if (event.name == "park") parks++;
        if (event.name == "wake") wakes++;
      },
      true);
  EXPECT_TRUE(workerListed);
  EXPECT_GE(parks, 1);
  EXPECT_GE(wakes, 1);
  bool named = false;
  for (const core::NamedThread& thread : core::namedThreads()) named = named || thread.name == "tso.pool.1";
  EXPECT_TRUE(named);
  EXPECT_GE(core::ThreadPool::instance().spawned(), 1);
  core::stopPoolSpinning();
}

TEST(WorkerCount, FollowsTheMaximumAndThePhysicalCores) {
  EXPECT_EQ(core::workerCount(3), std::min(3, core::hardwareThreads()));
  EXPECT_EQ(core::workerCount(100000), core::hardwareThreads());
  EXPECT_EQ(core::workerCount(0), core::defaultWorkerCount());
  EXPECT_EQ(core::workerCount(-1), core::defaultWorkerCount());
  EXPECT_GE(core::defaultWorkerCount(), 1);
  EXPECT_LE(core::defaultWorkerCount(), core::hardwareThreads());
  EXPECT_EQ(core::hardwareThreads(), static_cast<std::int32_t>(tessaro::platform::os::allowedProcessors().size()));
}

// A process started under a mask of two processors sizes its pools for two, whatever the machine has.
TEST(WorkerCount, FollowsTheAffinityMask) {
  const std::vector<int> all = tessaro::platform::os::allowedProcessors();
  if (all.size() < 3) GTEST_SKIP() << "needs 3 processors in the mask";
  const char* testDir = std::getenv("TSO_TEST_DIR");
  ASSERT_NE(testDir, nullptr);
  const std::vector<int> two = {all[0], all[1]};
  std::vector<std::string> printed;
  // The child inherits the mask of the thread that starts it.
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : two) CPU_SET(cpu, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(set), &set), 0);
    core::ChildProcess child(std::filesystem::path(testDir) / "tso_engine_core_pool_sizes_child", {});
    child.readLines(core::ChildProcess::Stream::out, [&](std::string line) { printed.push_back(std::move(line)); });
    EXPECT_EQ(child.wait(), 0);
  });
  pinned.join();
  const std::int32_t cores = core::countPhysicalCores("/sys", two);
  const std::int32_t workers = cores > 0 ? std::min(cores, 2) : 2;
  const std::string& classes = core::cpuTopology().classes;
  const auto performance = std::count_if(two.begin(), two.end(), [&](int cpu) {
    return static_cast<std::size_t>(cpu) >= classes.size() || classes[static_cast<std::size_t>(cpu)] != 'E';
  });
  EXPECT_EQ(printed, (std::vector<std::string>{"2 " + std::to_string(workers) + " 2 " + std::to_string(performance)}));
}

}  // namespace
