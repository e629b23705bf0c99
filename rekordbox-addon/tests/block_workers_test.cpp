// Blocks shared out among threads: each block once, under the caller's control word, failures
// handed back to the caller.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rekordbox-addon/audio/block_workers.h"

namespace tessaro::exporter::rekordbox {
namespace {

// Checks that forEachBlock runs 200 blocks once apiece on up to four threads, that an exception
// thrown in a block reaches the caller, and how blockWorkers bounds the thread count. The
// callbacks can run on several threads at once, so they record into atomics or under a mutex, and
// the counts are checked after the call has returned. The constant is the flush-to-zero bit of the
// SSE control word, a register each thread holds for itself.
constexpr unsigned kFlushToZero = 1u << 15;

TEST(BlockWorkers, RunsEveryBlockOnceUnderTheCallersControlWord) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero);
  constexpr std::int64_t kBlocks = 200;
  std::vector<std::atomic<int>> runs(kBlocks);
  std::atomic<int> withoutFlush{0};
  std::atomic<int> badWorker{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  forEachBlock(kBlocks, 4, [&](std::size_t worker, std::int64_t block) {
    ++runs[static_cast<std::size_t>(block)];
    if ((_mm_getcsr() & kFlushToZero) == 0) ++withoutFlush;
    if (worker >= 4) ++badWorker;
    // Long enough that the helpers take blocks too.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  // Put back before the expectations, so that later tests in this process run under the original
  // control word.
  _mm_setcsr(saved);
  for (std::int64_t block = 0; block < kBlocks; ++block) EXPECT_EQ(runs[static_cast<std::size_t>(block)].load(), 1) << block;
  EXPECT_EQ(withoutFlush.load(), 0);
  EXPECT_EQ(badWorker.load(), 0);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
}

TEST(BlockWorkers, RethrowsTheFirstFailureAndBeginsNoBlockAfterIt) {
  for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    // Blocks 0 to 10 make 11 starts, and the bound adds one per worker: at most 12 with one
    // worker, 15 with four.
    std::atomic<std::int64_t> begun{0};
    EXPECT_THROW(forEachBlock(1000, workers,
                              [&](std::size_t, std::int64_t block) {
                                ++begun;
                                if (block == 10) throw std::runtime_error("block 10");
                                std::this_thread::sleep_for(std::chrono::microseconds(100));
                              }),
                 std::runtime_error);
    // The blocks that were already running when block 10 failed, and no more.
    EXPECT_LE(begun.load(), 11 + static_cast<std::int64_t>(workers)) << workers;
  }
}

TEST(BlockWorkers, SizesTheRunByTheBlocksAndTheProcessors) {
  // Zero blocks still give one worker. The larger counts are checked against bounds, because the
  // exact number may differ between machines.
  EXPECT_EQ(blockWorkers(0), 1u);
  EXPECT_EQ(blockWorkers(1), 1u);
  EXPECT_LE(blockWorkers(3), 3u);
  EXPECT_GE(blockWorkers(1000), 1u);
  EXPECT_LE(blockWorkers(1000), kMostBlockWorkers);
  // No blocks: nothing runs.
  bool ran = false;
  forEachBlock(0, 4, [&](std::size_t, std::int64_t) { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
