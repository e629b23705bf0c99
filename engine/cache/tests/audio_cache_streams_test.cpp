/*
 * Drives a cache whose source comes from a stream provider: asked for while absent, opened once
 * the provider gives notice, and unsubscribed when the cache goes. The fixture installs one
 * scripted provider in the registry before each test and takes it out afterwards, so a cache finds
 * it there without being handed it. A test sets the provider's state, calls notify, and then
 * checks both sides: what the cache reads and what it told the provider.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/tests/audio_cache_test_support.h"
#include "engine/cache/tests/scripted_stream_provider.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fixtures = codec::testing;
using testing::eventually;

class AudioCacheStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::makeTone(folder.file("t.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
    provider = std::make_shared<testing::ScriptedStreamProvider>(folder.path());
    streaming::installProviders(provider);
  }
  void TearDown() override { streaming::installProviders(nullptr); }

  AudioCache::Options options() {
    AudioCache::Options result;
    result.backgroundOpenDelay = -1;
    return result;
  }

  fixtures::TempFolder folder;
  std::shared_ptr<testing::ScriptedStreamProvider> provider;
  const std::string url = std::string(codec::testing::FolderStreamProvider::kPrefix) + "t.flac";
};

TEST_F(AudioCacheStreams, ATrackThatIsNotThereYetIsAskedForAndOpensOnceItArrives) {
  provider->state = 1;
  auto cache = std::make_unique<AudioCache>(options());
  cache->prefetchSource("t", url, 44100, 2.9, 7.0);
  EXPECT_EQ(cache->streamAvailability("t"), 1);
  EXPECT_EQ(cache->streamAvailability("other"), std::nullopt);
  EXPECT_EQ(provider->priorityLog().at(url), 7.0);
  cache->request("t", 0, {0, 100, 3.5});
  {
    // The request's third number arrives as the need of this url, 3.5, kept apart from the
    // priority of 7.0 that the prefetch gave.
    std::lock_guard lock(provider->mutex);
    EXPECT_EQ(provider->needs.at(url), 3.5);
  }
  std::vector<float> left(100), right(100);
  EXPECT_FALSE(cache->read("t", 0, 100, left.data(), right.data()));
  EXPECT_FALSE(cache->isOpen("t"));

  // Available: the provider's notice asks for a probe, and the early request opens it.
  provider->state = 0;
  provider->notify(url);
  EXPECT_TRUE(eventually([&] { return cache->isOpen("t"); }));
  EXPECT_TRUE(eventually([&] { return testing::windowState(*cache, "t", 0, 0) == AudioCache::Impl::decoded; }));
  EXPECT_TRUE(cache->read("t", 0, 100, left.data(), right.data()));
  cache->clearStreamNeeds();
  EXPECT_EQ(provider->cleared, 1);

  // Gone: its subscription ends, and a late notice from the provider finds nothing.
  cache.reset();
  EXPECT_EQ(provider->unsubscribed, 1);
  // The cache is destroyed by now, so a callback still registered would run on freed memory.
  provider->notify(url);
}

TEST_F(AudioCacheStreams, WithoutAProviderAStreamReadsNothing) {
  streaming::installProviders(nullptr);
  AudioCache cache(options());
  cache.addSource("t", url, 44100, 2.9);
  // Without a provider the answer is 2, neither the 0 of an available track nor the 1 of one still
  // awaited.
  EXPECT_EQ(cache.streamAvailability("t"), 2);
  std::vector<float> left(10), right(10);
  EXPECT_FALSE(cache.read("t", 0, 10, left.data(), right.data()));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
