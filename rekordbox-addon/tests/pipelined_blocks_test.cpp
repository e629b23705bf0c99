// A two-stage pipeline over blocks: every block prepared before it is consumed, in order, in
// alternating slots, the preparation under the caller's control word.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "rekordbox-addon/audio/pipelined_blocks.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr unsigned kFlushToZero = 1u << 15;

TEST(PipelinedBlocks, PreparesEachBlockInItsSlotBeforeItIsConsumedInOrder) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero);
  constexpr std::int64_t kBlocks = 9;
  std::int64_t slots[2] = {-1, -1};  // the block each slot holds
  std::mutex mutex;
  std::vector<std::int64_t> consumed;
  std::atomic<int> withoutFlush{0};
  runPipelined(
      kBlocks,
      [&](int slot, std::int64_t block) {
        if ((_mm_getcsr() & kFlushToZero) == 0) ++withoutFlush;
        const std::lock_guard lock(mutex);
        slots[slot] = block;
      },
      [&](int slot, std::int64_t block) {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(slot, block % 2);
        EXPECT_EQ(slots[slot], block);
        consumed.push_back(block);
      });
  _mm_setcsr(saved);
  EXPECT_EQ(withoutFlush.load(), 0);
  ASSERT_EQ(consumed.size(), static_cast<std::size_t>(kBlocks));
  for (std::int64_t block = 0; block < kBlocks; ++block) EXPECT_EQ(consumed[static_cast<std::size_t>(block)], block);

  bool ran = false;
  runPipelined(0, [&](int, std::int64_t) { ran = true; }, [&](int, std::int64_t) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(PipelinedBlocks, AFailedConsumptionEndsTheRunAfterTheHelperHasEnded) {
  std::atomic<int> prepared{0};
  std::vector<std::int64_t> consumed;
  EXPECT_THROW(runPipelined(
                   5, [&](int, std::int64_t) { ++prepared; },
                   [&](int, std::int64_t block) {
                     consumed.push_back(block);
                     if (block == 2) throw std::runtime_error("block 2");
                   }),
               std::runtime_error);
  EXPECT_EQ(consumed, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(prepared.load(), 4);  // blocks 0 to 3: the one prepared beside block 2 ran to its end
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
