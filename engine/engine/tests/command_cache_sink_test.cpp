/*
 * Drives the sink with a callback that collects the posted commands in a vector, then inspects
 * them by variant index and by content. The first test makes a series of different calls and
 * compares order, kinds and fields; the second offers frame blocks shorter and longer than the
 * count asked for. Nothing consumes the commands here, so the checks see just what the sink put
 * into them.
 */
#include "engine/engine/export_entry/command_cache_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessaro::audio_engine::engine {
namespace {

// Frames n of the block are (n, -n).
class CountingFrames final : public synth::BlockFrames {
 public:
  explicit CountingFrames(std::int64_t frames) : frames_(frames) {}
  std::int64_t frames() const override { return frames_; }
  // Values follow the block's own frame index, so a read from a wrong position shows in the
  // samples, and the negated right channel shows swapped planes. Floats hold whole numbers of this
  // size exactly, so the tests can compare for equality.
  void read(std::int64_t first, std::int64_t count, float* left, float* right) const override {
    for (std::int64_t i = 0; i < count; ++i) {
      left[i] = static_cast<float>(first + i);
      right[i] = -static_cast<float>(first + i);
    }
  }

 private:
  std::int64_t frames_;
};

TEST(CommandCacheSink, EveryOperationPostsOneCommandOfItsKind) {
  std::vector<RenderCommand> posted;
  CommandCacheSink sink([&](RenderCommand command) { posted.push_back(std::move(command)); });
  const float left[] = {0.5f, 0.25f};
  const float right[] = {-0.5f, -0.25f};
  auto shared = std::make_shared<const std::vector<float>>(std::vector<float>{1.0f});
  sink.setDuration("a", 1, 12.5);
  sink.putCopy("a", 2, 4096, 2, left, right);
  sink.putShared("a", 3, 8192, 1, shared, shared);
  sink.resetChannel("b", 4);
  sink.releaseBlocks("b", 5, 77);
  sink.dropBlocks("b", 6, 78);
  sink.moveToBackup("b", 7);
  sink.setSampleRate("c", 96000);
  ASSERT_EQ(posted.size(), 8u);
  // Positions of the alternatives in the RenderCommand variant, in the order of the calls above;
  // reordering the variant changes them. The 7 stands twice because releaseBlocks and dropBlocks
  // both post a CacheWake and differ in its drop flag.
  const std::size_t kinds[] = {5, 3, 4, 6, 7, 7, 8, 25};
  for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].index(), kinds[i]) << i;
  EXPECT_EQ(std::get<detail::CacheSetChannelValue>(posted[0]).value, 12.5);
  const auto& planes = std::get<detail::CachePutPlanes>(posted[1]);
  EXPECT_EQ(planes.key, "a");
  EXPECT_EQ(planes.channel, 2);
  EXPECT_EQ(planes.start, 4096u);
  EXPECT_EQ(planes.frames, 2u);
  EXPECT_EQ(planes.left, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(planes.right, (std::vector<float>{-0.5f, -0.25f}));
  // Compares pointers, not samples: the command must share the caller's vector.
  EXPECT_EQ(std::get<detail::CachePutShared>(posted[2]).left, shared);
  const auto& wake = std::get<detail::CacheWake>(posted[4]);
  EXPECT_EQ(wake.token, 77u);
  EXPECT_FALSE(wake.drop);
  EXPECT_TRUE(std::get<detail::CacheWake>(posted[5]).drop);
  EXPECT_EQ(std::get<detail::CachePromoteBackup>(posted[6]).channel, 7);
  const auto& rate = std::get<detail::CacheSetSampleRate>(posted[7]);
  EXPECT_EQ(rate.key, "c");
  EXPECT_EQ(rate.rate, 96000);
}

TEST(CommandCacheSink, AFrameBlockIsCopiedAndPaddedWithSilenceAndNeverCrosses) {
  std::vector<RenderCommand> posted;
  CommandCacheSink sink([&](RenderCommand command) { posted.push_back(std::move(command)); });
  auto shortBlock = std::make_shared<CountingFrames>(1000);
  // The block has 1000 of the 2048 frames asked for, so indices 1000 to 2047, 1048 frames, must be
  // silence.
  sink.put("s", 16, 2048, 2048, shortBlock);
  // A count of 1 shows that neither the sink nor the posted command holds a reference to the
  // block.
  EXPECT_EQ(shortBlock.use_count(), 1) << "the block stays with the feed";
  sink.put("s", 16, 4096, 10, std::make_shared<CountingFrames>(50000));
  ASSERT_EQ(posted.size(), 2u);
  const auto& padded = std::get<detail::CachePutPlanes>(posted[0]);
  EXPECT_EQ(padded.frames, 2048u);
  ASSERT_EQ(padded.left.size(), 2048u);
  ASSERT_EQ(padded.right.size(), 2048u);
  EXPECT_EQ(padded.left[999], 999.0f);
  EXPECT_EQ(padded.right[999], -999.0f);
  for (std::size_t i = 1000; i < 2048; ++i) ASSERT_EQ(padded.left[i] + padded.right[i], 0.0f) << i;
  // Counting frames (n, -n) also sum to zero, so one plane is checked by itself.
  EXPECT_EQ(padded.left[1000], 0.0f);
  const auto& cut = std::get<detail::CachePutPlanes>(posted[1]);
  // Of 50000 frames offered, the 10 asked for are taken, ending with frame 9.
  EXPECT_EQ(cut.left.size(), 10u);
  EXPECT_EQ(cut.left[9], 9.0f);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
