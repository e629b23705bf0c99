/*
 * Sends each kind of cache operation through a CacheSink reference to a StreamCacheSink, then
 * queries the StreamCache behind it directly, so a call that the sink swallows or misroutes shows
 * up as a wrong count, sample or coverage. The steps share one cache and depend on their order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/render/offline/stream_cache_sink.h"

namespace tessaro::audio_engine::render {
namespace {

class Ones final : public synth::BlockFrames {
 public:
  std::int64_t frames() const override { return 100; }
  void read(std::int64_t, std::int64_t count, float* left, float* right) const override {
    for (std::int64_t i = 0; i < count; ++i) left[i] = right[i] = 1.0f;
  }
};

TEST(StreamCacheSink, EveryOperationReachesTheCache) {
  synth::StreamCache cache;
  StreamCacheSink sink(cache);
  CacheSink& through = sink;
  const std::vector<float> left(10, 0.5f), right(10, -0.5f);
  through.putCopy("a", 0, 0, 10, left.data(), right.data());
  through.putShared("a", 1, 0, 10, std::make_shared<const std::vector<float>>(left),
                    std::make_shared<const std::vector<float>>(right));
  through.put("a", 2, 0, 100, std::make_shared<Ones>());
  through.setDuration("a", 0, 2.5);
  through.setSampleRate("a", 48000);
  // One per form of put; the duration and sample rate calls add nothing.
  EXPECT_EQ(cache.putCount(), 3u);
  EXPECT_EQ(cache.duration("a", 0), 2.5);
  EXPECT_EQ(cache.sampleRate("a"), 48000);

  std::vector<float> l(10), r(10);
  synth::StereoSpan target{l.data(), r.data(), 10};
  ASSERT_TRUE(cache.read(target, "a", 0, 0, 10));
  EXPECT_EQ(r[9], -0.5f);
  ASSERT_TRUE(cache.read(target, "a", 2, 0, 10));
  EXPECT_EQ(l[0], 1.0f);

  // A moved block must still count as covered, and the later reset of channel 1 must clear it.
  through.moveToBackup("a", 1);
  EXPECT_TRUE(cache.covers("a", 1, 0, 10));
  through.releaseBlocks("a", 2, 0);
  EXPECT_FALSE(cache.covers("a", 2, 0, 10));
  through.dropBlocks("a", 0, 0);
  EXPECT_FALSE(cache.covers("a", 0, 0, 10));
  through.resetChannel("a", 1);
  EXPECT_FALSE(cache.covers("a", 1, 0, 10));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
