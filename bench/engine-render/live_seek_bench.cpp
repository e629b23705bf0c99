// Play after a seek: the time from setPlayhead until the live feed's status is 0 for the next 8
// beats, against premixing the requests those beats need and sending them straight to a stretch
// pool, waiting for every answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench/common/ratio_reporter.h"
#include "engine/render/live/live_feed.h"
#include "engine/render/offline/stream_cache_sink.h"
#include "engine/render/tests/feed_mix.h"

namespace render = tessaro::audio_engine::render;
namespace synth = tessaro::audio_engine::synth;

namespace {

// Times how long a live feed takes to reach status 0 after a seek, against stretching the same
// number of requests directly. Each iteration gets its own audio cache, and the live one its own
// feed and stream cache too, so earlier work cannot shorten it. The request count for the direct
// run comes from a separate feed that is asked once, before the loop. Both report their own times,
// which leaves setup out.
constexpr std::uint64_t kSeekBeat = 8;
constexpr std::uint64_t kReadyBeats = 8;

const render::testing::Mix& mix() {
  static const render::testing::Mix prepared(2, true);
  return prepared;
}

std::shared_ptr<render::AudioCache> warmCache() {
  render::AudioCache::Options options;
  options.backgroundOpenDelay = -1;
  return std::make_shared<render::AudioCache>(options);
}

// Read from the same steady clock as the timings, so changes to the system time do not affect it.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The requests the conversation needs for the beats through kSeekBeat + kReadyBeats, as the feed
// counts them.
std::size_t neededRequests(render::LiveFeed& feed, const render::testing::Mix& m) {
  // The playhead is put at beat 8 + 8 = 16, and the count is read from conversation 0, the same
  // one stretchDirectly is given. at() throws if the feed has no conversation.
  feed.setPlayhead(kSeekBeat + kReadyBeats, nowNs(), m.schedule.beats.size() - 1);
  return feed.conversationStates().at(0).needed;
}

void BM_LiveFeedSeekToReady(benchmark::State& state) {
  const render::testing::Mix& m = mix();
  for (auto _ : state) {
    auto cache = warmCache();
    synth::StreamCache streams;
    render::StreamCacheSink sink(streams);
    render::LiveFeed feed(*m.mix->project, m.schedule, *m.mix->controls, cache, {});
    // The play time stays at the seek beat for every collect, as if playback had not yet moved.
    const double play = m.schedule.beats[kSeekBeat].renderTime;
    // The clock starts once the feed exists, so only the seek and the wait are counted.
    const auto start = std::chrono::steady_clock::now();
    feed.setPlayhead(kSeekBeat, nowNs(), m.schedule.beats.size() - 1);
    // Each round collects and then sleeps for at least 1 ms, so the result can exceed the true
    // ready time by about one sleep.
    while (feed.status(kSeekBeat + kReadyBeats) != 0) {
      feed.collect(sink, play);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_DirectNeededStretching(benchmark::State& state) {
  const render::testing::Mix& m = mix();
  std::size_t requests = 0;
  {
    // The block destroys the counting feed and its cache before the first timed iteration.
    render::LiveFeed counting(*m.mix->project, m.schedule, *m.mix->controls, warmCache(), {});
    requests = neededRequests(counting, m);
  }
  for (auto _ : state) {
    auto cache = warmCache();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(render::testing::stretchDirectly(m, 0, *cache, false, requests));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["requests"] = static_cast<double>(requests);
}

// UseManualTime makes the library take the value given to SetIterationTime instead of timing the
// loop body.
BENCHMARK(BM_LiveFeedSeekToReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DirectNeededStretching)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_LiveFeedSeekToReady", "BM_DirectNeededStretching"}});
}
