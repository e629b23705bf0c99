// The ring of sample buffers that a render's stream cache lets go of: on the render thread,
// releasing a buffer and settling the overflow list into the ring neither allocate nor free, and
// every buffer is freed once, in the order released, where the ring is drained; a stream cache
// that hands its buffers over drops blocks without freeing their samples or their records, and makes
// the next blocks from those records; a block's own copies go when it gives its data up.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine/render/released_buffers.h"
#include "engine/synth/stream_cache.h"
#include "testing/realtime/heap_meter.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::engine {
namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// Buffers that note, in a list with room for all of them, the order in which they are freed.
struct NumberedBuffers {
  explicit NumberedBuffers(std::size_t count) {
    freed.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      buffers.emplace_back(new std::vector<float>(64, 0.5f), [this, i](const std::vector<float>* buffer) {
        freed.push_back(i);
        delete buffer;
      });
    }
  }
  std::vector<ReleasedBuffers::Buffer> buffers;
  std::vector<std::size_t> freed;
};

TEST(ReleasedBuffersTest, ARingAndAnOverflowListFullOfBuffersTakeThemWithoutAllocatingOrFreeing) {
  constexpr std::size_t kCount = ReleasedBuffers::kSlots + ReleasedBuffers::kOverflowRoom;
  NumberedBuffers numbered(kCount);
  ReleasedBuffers released;
  RealtimeChecker checker;
  for (ReleasedBuffers::Buffer& buffer : numbered.buffers) released.release(std::move(buffer));
  EXPECT_EQ(checker.stop(), RealtimeUsage{});
  EXPECT_EQ(released.overflowing(), ReleasedBuffers::kOverflowRoom);
  EXPECT_TRUE(numbered.freed.empty());

  // The consumer frees the ring's share on its own thread; the next turn moves the rest in.
  std::thread([&] { released.drain(); }).join();
  ASSERT_EQ(numbered.freed.size(), ReleasedBuffers::kSlots);
  RealtimeChecker settling;
  released.settle();
  EXPECT_EQ(settling.stop(), RealtimeUsage{});
  EXPECT_EQ(released.overflowing(), 0u);
  std::thread([&] { released.drain(); }).join();
  ASSERT_EQ(numbered.freed.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(numbered.freed[i], i) << "the order released";
}

TEST(ReleasedBuffersTest, ABufferReleasedWhileTheListWaitsGoesBehindIt) {
  NumberedBuffers numbered(ReleasedBuffers::kSlots + 3);
  ReleasedBuffers released;
  for (std::size_t i = 0; i < ReleasedBuffers::kSlots + 2; ++i) released.release(std::move(numbered.buffers[i]));
  released.drain();
  // The ring has room again, but two wait in the list: the next one must not pass them.
  released.release(std::move(numbered.buffers.back()));
  EXPECT_EQ(released.overflowing(), 0u) << "the release settled the list first";
  released.drain();
  ASSERT_EQ(numbered.freed.size(), numbered.buffers.size());
  for (std::size_t i = 0; i < numbered.freed.size(); ++i) ASSERT_EQ(numbered.freed[i], i);
}

TEST(ReleasedBuffersTest, AStreamCacheThatHandsOverItsBuffersDropsBlocksWithoutFreeingTheirSamplesOrRecords) {
  constexpr std::size_t kBlocks = 16;
  NumberedBuffers numbered(2 * kBlocks);
  ReleasedBuffers released;
  synth::StreamCache cache;
  cache.setRecycler([&released](synth::StreamCache::SharedPlane buffer) { released.release(std::move(buffer)); });
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const auto start = static_cast<std::int64_t>(64 * i);
    cache.putShared(std::move(numbered.buffers[2 * i]), std::move(numbered.buffers[2 * i + 1]), "k", 3, start, 64, 0);
  }
  RealtimeChecker wake;
  cache.releaseBlocks("k", 3, 0);
  EXPECT_EQ(wake.stop(), RealtimeUsage{}) << "a block that gives up its data keeps its record";
  RealtimeChecker drop;
  for (std::size_t i = 1; i < kBlocks; ++i) cache.dropBlocks("k", 3, static_cast<std::int64_t>(64 * i));
  EXPECT_EQ(drop.stop(), RealtimeUsage{}) << "neither the samples nor the blocks' records";
  EXPECT_TRUE(numbered.freed.empty());
  released.drain();
  EXPECT_EQ(numbered.freed.size(), 2 * kBlocks);

  // The next blocks are made from the dropped ones' records; a removed channel hands its samples over.
  NumberedBuffers more(2 * (kBlocks - 1));
  RealtimeChecker refill;
  for (std::size_t i = 0; i < kBlocks - 1; ++i) {
    const auto start = static_cast<std::int64_t>(64 * (kBlocks + i));
    cache.putShared(std::move(more.buffers[2 * i]), std::move(more.buffers[2 * i + 1]), "k", 3, start, 64, 0);
  }
  EXPECT_EQ(refill.stop(), RealtimeUsage{});
  cache.resetChannel("k", 3);
  EXPECT_TRUE(more.freed.empty());
  released.drain();
  EXPECT_EQ(more.freed.size(), 2 * (kBlocks - 1));
}

// A block that holds its own copy gives the copy's memory back when it gives its data up, not when
// its record goes.
TEST(StreamCacheReleaseTest, ABlockOfOwnCopiesFreesThemWhenItsDataIsGivenUp) {
  constexpr std::size_t kFrames = 1 << 20;
  std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
  synth::StreamCache cache;
  synth::StereoSpan samples{left.data(), right.data(), kFrames};
  cache.putCopy(samples, "k", 0, 0, kFrames, 0);
  const std::int64_t held = tso::testing::detail::heapInUse();
  cache.releaseBlocks("k", 0, 0);
  EXPECT_LE(tso::testing::detail::heapInUse(), held - static_cast<std::int64_t>(2 * kFrames * sizeof(float)));
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
