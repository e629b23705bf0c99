#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/memory/memory_report.h"
#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::synth {
namespace {

using SharedPlane = StreamCache::SharedPlane;

// Planes whose sample i is base + i, so that every frame tells where it came from.
std::vector<float> ramp(float base, std::size_t frames) {
  std::vector<float> samples(frames);
  std::iota(samples.begin(), samples.end(), base);
  return samples;
}

SharedPlane sharedRamp(float base, std::size_t frames) {
  return std::make_shared<const std::vector<float>>(ramp(base, frames));
}

struct Target {
  explicit Target(std::size_t frames, float fill = -7.0f) : left(frames, fill), right(frames, fill) {
    span = {left.data(), right.data(), frames};
  }
  std::vector<float> left, right;
  StereoSpan span;
};

void putRamp(StreamCache& cache, const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t length,
             float base, std::int32_t stampOffset = 0) {
  auto left = ramp(base, static_cast<std::size_t>(length));
  auto right = ramp(base + 0.5f, static_cast<std::size_t>(length));
  cache.putCopy({left.data(), right.data(), left.size()}, key, channel, start, length, stampOffset);
}

TEST(StreamCache, AnEmptyCacheMissesAndCountsUnderTheChannelsCounter) {
  StreamCache cache;
  struct Case {
    std::int32_t channel;
    std::int32_t counter;
  };
  for (const Case& c : {Case{5, 5}, Case{70, 63}, Case{1000002, 63}, Case{-1, 0}}) {
    const std::uint64_t before = cache.missCount(c.counter);
    Target target(8);
    EXPECT_FALSE(cache.read(target.span, "a", c.channel, 0, 8));
    EXPECT_EQ(cache.missCount(c.counter), before + 1) << c.channel;
    EXPECT_EQ(target.left, std::vector<float>(8, -7.0f));
  }
  EXPECT_FALSE(cache.covers("a", 0, 0, 8));
  EXPECT_EQ(cache.sampleRate("a"), 44100.0);
  EXPECT_EQ(cache.duration("a", 0), -1.0);
}

TEST(StreamCache, SavedMissCountsComeBackWhateverWasCountedMeanwhile) {
  StreamCache cache;
  Target target(8);
  cache.read(target.span, "a", 5, 0, 8);
  const StreamCache::MissCounts saved = cache.missCounts();
  EXPECT_EQ(saved[5], 1u);
  for (std::int32_t channel : {5, 63, 0}) cache.read(target.span, "a", channel, 0, 8);
  EXPECT_EQ(cache.missCount(5), 2u);
  cache.restoreMissCounts(saved);
  EXPECT_EQ(cache.missCounts(), saved);
  EXPECT_EQ(cache.missCount(63), 0u);
}

TEST(StreamCache, ANegativeOffsetClearsTheTargetAndReadsFromFrameZero) {
  StreamCache cache;
  putRamp(cache, "a", 0, 0, 100, 0.0f);
  Target target(20);
  ASSERT_TRUE(cache.read(target.span, "a", 0, -10, 20));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(target.left[i], 0.0f);
  for (int i = 10; i < 20; ++i) {
    EXPECT_EQ(target.left[i], static_cast<float>(i - 10));
    EXPECT_EQ(target.right[i], static_cast<float>(i - 10) + 0.5f);
  }
  // Wholly before frame 0: silence, served without any block.
  Target before(4);
  EXPECT_FALSE(cache.read(before.span, "unknown", 0, -10, 4));  // an unknown source misses all the same
  EXPECT_TRUE(cache.read(before.span, "a", 0, -10, 4));
  EXPECT_EQ(before.left, std::vector<float>(4, 0.0f));
}

TEST(StreamCache, AReadWritesNothingBeyondTheRangeOrThePlanesItWasGiven) {
  StreamCache cache;
  putRamp(cache, "a", 0, 0, 100, 0.0f);
  Target wide(100);
  ASSERT_TRUE(cache.read(wide.span, "a", 0, 10, 20));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(wide.left[i], static_cast<float>(10 + i));
  for (int i = 20; i < 100; ++i) EXPECT_EQ(wide.left[i], -7.0f) << i;

  // A target shorter than the range takes what fits.
  Target narrow(5);
  EXPECT_TRUE(cache.read(narrow.span, "a", 0, 0, 20));
  EXPECT_EQ(narrow.left, ramp(0.0f, 5));
}

TEST(StreamCache, ASharedBlockWithAShortRightPlaneFillsOnlyWhatItHas) {
  StreamCache cache;
  cache.putShared(sharedRamp(0.0f, 10), sharedRamp(100.0f, 4), "a", 0, 0, 10, 0);
  Target target(10);
  EXPECT_TRUE(cache.read(target.span, "a", 0, 0, 10));
  EXPECT_EQ(target.left, ramp(0.0f, 10));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(target.right[i], 100.0f + i);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(target.right[i], -7.0f);
}

TEST(StreamCache, BlocksOfOneStartRankByStampThenByHowRecentlyTheyWerePut) {
  StreamCache cache;
  // Different lengths: both kept, the one put last read first while stamps are equal.
  putRamp(cache, "a", 0, 0, 100, 0.0f);
  putRamp(cache, "a", 0, 0, 50, 1000.0f);
  Target first(10);
  ASSERT_TRUE(cache.read(first.span, "a", 0, 0, 10));
  EXPECT_EQ(first.left[0], 1000.0f);
  // The same start and length replaces the block.
  putRamp(cache, "a", 0, 0, 50, 2000.0f);
  Target replaced(60);
  ASSERT_TRUE(cache.read(replaced.span, "a", 0, 0, 60));
  EXPECT_EQ(replaced.left[0], 2000.0f);
  EXPECT_EQ(replaced.left[55], 55.0f);  // past the shorter block: the longer one
  EXPECT_EQ(cache.putCount(), 3u);

  // A higher stamp offset ranks first on a main channel; backup blocks all lag the clock by the
  // same amount whatever the offset, so there the one put last wins.
  putRamp(cache, "b", 0, 0, 100, 0.0f, 5);
  putRamp(cache, "b", 0, 0, 50, 1000.0f, 0);
  putRamp(cache, "b", 1000000, 0, 100, 0.0f, 5);
  putRamp(cache, "b", 1000000, 0, 50, 1000.0f, 0);
  Target main(1), backup(1);
  ASSERT_TRUE(cache.read(main.span, "b", 0, 0, 1));
  ASSERT_TRUE(cache.read(backup.span, "b", 1000000, 0, 1));
  EXPECT_EQ(main.left[0], 0.0f);
  EXPECT_EQ(backup.left[0], 1000.0f);
}

TEST(StreamCache, TheBackupChannelServesWhatTheMainChannelLacks) {
  StreamCache cache;
  putRamp(cache, "a", 3, 0, 10, 0.0f);
  putRamp(cache, "a", 1000003, 0, 100, 500.0f);
  Target target(30);
  EXPECT_TRUE(cache.read(target.span, "a", 3, 0, 30));
  EXPECT_EQ(target.left[5], 505.0f);  // the backup's frames overwrite the main channel's
  EXPECT_EQ(target.left[25], 525.0f);
  EXPECT_TRUE(cache.covers("a", 3, 0, 30));

  // A channel without an entry: read does not try its backup, covers does.
  putRamp(cache, "a", 1000004, 0, 100, 0.0f);
  Target none(10);
  EXPECT_FALSE(cache.read(none.span, "a", 4, 0, 10));
  EXPECT_TRUE(cache.covers("a", 4, 0, 10));
}

TEST(StreamCache, AReleasedBlockServesNeitherReadsNorCoversAndTheReadMisses) {
  StreamCache cache;
  putRamp(cache, "a", 1, 0, 100, 0.0f);
  putRamp(cache, "a", 1, 100, 100, 100.0f);
  cache.releaseBlocks("a", 1, 0);
  Target target(10);
  const std::uint64_t misses = cache.missCount(1);
  EXPECT_FALSE(cache.read(target.span, "a", 1, 0, 10));
  EXPECT_EQ(target.left, std::vector<float>(10, -7.0f));
  EXPECT_EQ(cache.missCount(1), misses + 1);
  EXPECT_FALSE(cache.covers("a", 1, 0, 10));
  // The block that was not released still serves.
  EXPECT_TRUE(cache.read(target.span, "a", 1, 100, 10));
  EXPECT_EQ(target.left[0], 100.0f);

  // With a backup holding the range, the read goes on to it.
  putRamp(cache, "a", 1000001, 0, 100, 900.0f);
  EXPECT_TRUE(cache.read(target.span, "a", 1, 0, 10));
  EXPECT_EQ(target.left[0], 900.0f);
  EXPECT_TRUE(cache.covers("a", 1, 0, 10));
}

TEST(StreamCache, AReadRunningToTheKnownEndOfTheSourceIsServed) {
  StreamCache cache;
  cache.setSampleRate("a", 100.0);
  putRamp(cache, "a", 0, 0, 100, 0.0f);
  putRamp(cache, "a", 9, 0, 100, 0.0f);
  Target target(50);
  // No duration yet: the frames after the last block are missing.
  EXPECT_FALSE(cache.read(target.span, "a", 0, 90, 50));
  cache.setDuration("a", 0, 1.0);
  EXPECT_TRUE(cache.read(target.span, "a", 0, 90, 50));
  EXPECT_TRUE(cache.covers("a", 0, 90, 50));
  // Stem channels 1 to 4 without their own duration take channel 0's; channel 9 does not.
  putRamp(cache, "a", 2, 0, 100, 0.0f);
  EXPECT_TRUE(cache.read(target.span, "a", 2, 90, 50));
  EXPECT_EQ(cache.duration("a", 2), 1.0);
  EXPECT_FALSE(cache.read(target.span, "a", 9, 90, 50));
  EXPECT_EQ(cache.duration("a", 9), -1.0);
  // A duration below 0 never ends a read.
  cache.setDuration("a", 0, -0.5);
  EXPECT_FALSE(cache.read(target.span, "a", 0, 90, 50));
}

class CountingFrames final : public BlockFrames {
 public:
  explicit CountingFrames(std::int64_t frames) : frames_(frames) {}
  std::int64_t frames() const override { return frames_; }
  void read(std::int64_t first, std::int64_t count, float* left, float* right) const override {
    reads.fetch_add(1);
    lastCount = count;
    for (std::int64_t i = 0; i < count; ++i) {
      left[i] = static_cast<float>(first + i);
      right[i] = -static_cast<float>(first + i);
    }
  }
  mutable std::atomic<int> reads{0};
  mutable std::int64_t lastCount = 0;

 private:
  std::int64_t frames_;
};

TEST(StreamCache, AFramesBlockIsReadOnDemandWithinItsFramesAndTheTarget) {
  StreamCache cache;
  auto frames = std::make_shared<CountingFrames>(60);
  cache.put(frames, "a", 0, 0, 100, 0);
  Target target(30);
  EXPECT_TRUE(cache.read(target.span, "a", 0, 50, 30));  // the block covers it, the source has 10
  EXPECT_EQ(frames->lastCount, 10);
  EXPECT_EQ(target.left[0], 50.0f);
  EXPECT_EQ(target.right[9], -59.0f);
  EXPECT_EQ(target.left[10], -7.0f);
  Target small(4);
  EXPECT_TRUE(cache.read(small.span, "a", 0, 0, 30));
  EXPECT_EQ(frames->lastCount, 4);
}

std::int64_t streamCacheBytes() {
  const auto report = core::memory::report({});
  return report.categories[static_cast<int>(core::memory::Category::streamCache)].heap.current;
}

TEST(StreamCache, OwnCopiesAreBookedAndSharedBuffersGoToTheRecyclerOnce) {
  const std::int64_t before = streamCacheBytes();
  std::vector<SharedPlane> recycled;
  {
    StreamCache cache;
    cache.setRecycler([&](SharedPlane plane) { recycled.push_back(std::move(plane)); });
    putRamp(cache, "a", 0, 0, 100, 0.0f);
    EXPECT_EQ(streamCacheBytes(), before + 800);

    const SharedPlane left = sharedRamp(0.0f, 10), right = sharedRamp(1.0f, 10);
    cache.putShared(left, right, "a", 1, 0, 10, 0);
    cache.releaseBlocks("a", 1, 0);
    ASSERT_EQ(recycled.size(), 2u);
    EXPECT_EQ(recycled[0], left);
    cache.dropBlocks("a", 1, 0);  // already released: nothing more to hand over
    EXPECT_EQ(recycled.size(), 2u);

    cache.putShared(sharedRamp(0.0f, 10), sharedRamp(0.0f, 10), "a", 2, 0, 10, 0);
    cache.putShared(sharedRamp(5.0f, 10), sharedRamp(5.0f, 10), "a", 2, 0, 10, 0);  // replaces
    EXPECT_EQ(recycled.size(), 4u);
    cache.putShared(sharedRamp(0.0f, 10), sharedRamp(0.0f, 10), "b", 2, 0, 10, 0);
    cache.dropBlocks("a", 0, 0);
    EXPECT_EQ(streamCacheBytes(), before);
  }
  EXPECT_EQ(recycled.size(), 8u);  // the two left at destruction
}

TEST(StreamCache, ChannelOperationsRemoveMoveAndClearBlocks) {
  StreamCache cache;
  putRamp(cache, "a", 0, 0, 100, 0.0f);
  putRamp(cache, "a", 1000000, 0, 100, 500.0f);
  putRamp(cache, "a", 1, 0, 100, 0.0f);
  putRamp(cache, "b", 1, 0, 100, 0.0f);
  Target target(10);

  cache.moveToBackup("a", 1);  // the old blocks play from the backup until the channel refills
  EXPECT_TRUE(cache.read(target.span, "a", 1, 0, 10));
  putRamp(cache, "a", 1, 0, 100, 300.0f);
  EXPECT_TRUE(cache.read(target.span, "a", 1, 0, 10));
  EXPECT_EQ(target.left[0], 300.0f);

  cache.dropBlocks("a", 0, 0);
  EXPECT_TRUE(cache.read(target.span, "a", 0, 0, 10));  // the backup still has it
  EXPECT_EQ(target.left[0], 500.0f);
  cache.resetChannel("a", 0);  // the channel and its backup go
  EXPECT_FALSE(cache.read(target.span, "a", 0, 0, 10));
  cache.resetChannel("missing", 0);
  cache.resetChannel("a", 2147483000);  // no backup channel number beyond the range

  cache.clearChannel(1);  // channel 1 of every source, not its backup
  EXPECT_FALSE(cache.read(target.span, "b", 1, 0, 10));
  EXPECT_TRUE(cache.covers("a", 1, 0, 10));
  cache.clearChannel(-1);
  EXPECT_FALSE(cache.covers("a", 1, 0, 10));
  EXPECT_EQ(cache.putCount(), 5u);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
