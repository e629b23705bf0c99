// The live feed's collection runs on the render thread between blocks: once what the play needs
// is in place, a collection that finds nothing new must neither allocate nor wait on a lock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/render/live/live_feed.h"
#include "engine/render/tests/feed_mix.h"
#include "engine/synth/stream_cache.h"
#include "engine/render/offline/stream_cache_sink.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::render {
namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// Reads the steady clock, which never steps back, as a count of nanoseconds since its epoch.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(RealtimeLiveFeed, ACollectionWithNothingNewAllocatesNothingAndTakesNoLock) {
  testing::Mix mix(1, true, false, 12);
  AudioCache::Options cacheOptions;
  cacheOptions.backgroundOpenDelay = -1;
  auto cache = std::make_shared<AudioCache>(cacheOptions);
  synth::StreamCache streams;
  StreamCacheSink sink(streams);
  LiveFeedOptions options;
  options.lookaheadSeconds = 1000;
  LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, options);
  const std::uint64_t last = mix.schedule.beats.size() - 1;
  // The time passed with the last beat is one second from now: 1000000000 ns added to the steady
  // clock's reading.
  feed.setPlayhead(last, nowNs() + 1000000000, last);
  const double play = mix.schedule.beats.front().renderTime;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Collects every 5 ms until the last beat's status is 0. The 20-second limit makes a feed that
  // never gets there fail the assertion below instead of hanging the test.
  while (feed.status(last) != 0 && std::chrono::steady_clock::now() < until) {
    feed.collect(sink, play);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(feed.status(last), 0);
  // The status can turn 0 during the sleep, after the loop's last collection, so one more
  // uncounted collection takes what came in since.
  feed.collect(sink, play);
  for (int round = 0; round < 10; ++round) {
    RealtimeChecker checker;
    feed.collect(sink, play);
    // Counting stops before the expectation, so what the test framework itself allocates is not
    // charged to the collection.
    const RealtimeUsage usage = checker.stop();
    EXPECT_EQ(usage, RealtimeUsage{}) << "collection " << round;
  }
  feed.finish(sink);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
