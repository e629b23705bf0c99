// Export preparation of a generated 10-minute mix with 6 stretched clips: the source feed prepared
// through every beat and then whole, against the peer that premixes the same requests and sends
// them straight to a stretch pool, waiting for every answer.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/cache/premix/premixer.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/render/offline/source_feed.h"
#include "engine/render/offline/stream_cache_sink.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/stretch/conversations/conversation_pool.h"

namespace render = tessaro::audio_engine::render;
namespace schedule = tessaro::audio_engine::schedule;
namespace stretch = tessaro::audio_engine::stretch;
namespace synth = tessaro::audio_engine::synth;
namespace codec = tessaro::audio_engine::codec;
namespace model = tessaro::audio_engine::model;

namespace {

// Prepares one planned mix for export in two ways and compares the times. Both benchmarks read the
// same Mix, built once. The first drives a new SourceFeed beat by beat into an empty stream cache.
// The second does the steps by hand: it loads the sources, premixes each conversation's requests
// in plan order, sends them to a pool, and blocks until the reply callback has counted as many
// finished requests as the plan holds.
constexpr int kTracks = 50;  // 24 beats of 0.5 s each after the transitions: about ten minutes
constexpr int kStretched = 6;
constexpr std::int32_t kStretchThreads = 4;

// Members are destroyed in reverse order, so the plan and the planned mix are gone before the
// temporary folder that holds their audio file. The record edits come before prepare, because the
// plan is taken from what prepare returns.
struct Mix {
  Mix() {
    auto records = schedule::testing::tracks(kTracks, true);
    file = codec::testing::makeTone(folder.file("a0.flac"), 44100, 2, 16.5, {"-c:a", "flac"});
    records.record(model::Table::audio, "a0")["filePath"] = file.string();
    // kTracks / kStretched is 50 / 6 = 8 in whole numbers, so the pitch is set on m0, m8, m16,
    // m24, m32 and m40, all below kTracks.
    for (int i = 0; i < kStretched; ++i) {
      records.record(model::Table::mixData, "m" + std::to_string(i * (kTracks / kStretched)))["pitch"] = 1;
    }
    planned = schedule::testing::prepare(records);
    plan = planned->plan();
  }
  codec::testing::TempFolder folder;
  std::filesystem::path file;
  std::unique_ptr<schedule::testing::PlannedMix> planned;
  schedule::ExportSchedule plan;
};

// Built on the first call; both benchmarks call it ahead of their loops, which keeps the planning
// out of the measured time.
const Mix& mix() {
  static const Mix prepared;
  return prepared;
}

void BM_SourceFeedExport(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    // Cache, sink and feed are new in each iteration, so nothing prepared before is reused. The
    // cache is declared first because the sink is built on it and must be destroyed before it.
    synth::StreamCache cache;
    render::StreamCacheSink sink(cache);
    render::FeedOptions options;
    options.horizonSeconds = std::numeric_limits<double>::infinity();
    // The same thread count as the direct pool below, so that the ratio does not come from a
    // difference in threads.
    options.stretchThreads = kStretchThreads;
    render::SourceFeed feed(*m.planned->project, m.plan, *m.planned->controls, options);
    // Beats go in ascending order, and prepareAll then takes whatever the last beat did not call
    // for. With no beats in the plan, prepareAll does all the work.
    for (std::uint64_t beat = 0; beat < m.plan.beats.size(); ++beat) feed.prepareThrough(beat, &sink);
    feed.prepareAll(&sink);
    // A run that sent no stretch requests would have nothing to compare with the direct pool, so
    // it is reported as an error instead of a time.
    if (feed.stats().requestsSent == 0) state.SkipWithError("no stretch requests were sent");
  }
  state.counters["conversations"] = static_cast<double>(m.plan.conversations.size());
}

void BM_DirectStretching(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    std::uint64_t expected = 0;
    std::vector<std::string> keys;
    std::vector<render::SourceInputs::Requests> requests;
    // Each lane adds its audio key, the range of its requests from 0 to their count, and that
    // count to expected. Lanes with 3 and 5 requests would make expected 8.
    for (std::uint64_t lane = 0; lane < m.plan.conversations.size(); ++lane) {
      const auto& plan = m.plan.conversations[lane];
      keys.push_back(plan.audioKey);
      requests.push_back({lane, 0, plan.requests.size()});
      expected += plan.requests.size();
    }
    render::SourceInputs inputs(*m.planned->project, m.plan, "", 0, {});
    inputs.setStreamDecoding(false);
    inputs.load(keys, requests, {});
    // The reply callback captures these by reference. They are declared before the pool, so they
    // are still alive while the pool's destructor runs.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t done = 0;
    stretch::PoolOptions poolOptions;
    poolOptions.executorThreads = kStretchThreads;
    stretch::ConversationPool pool(
        [&](stretch::Reply&& reply) {
          // A request is counted at a reply of kind 2 or at a kind 1 reply marked done; other
          // replies leave the count alone. The wait below tests for equality, so it relies on one
          // such reply for each request.
          if (reply.kind == 2 || (reply.kind == 1 && reply.done)) {
            std::lock_guard guard(mutex);
            ++done;
            changed.notify_all();
          }
        },
        poolOptions);
    for (std::uint64_t lane = 0; lane < m.plan.conversations.size(); ++lane) {
      const auto& plan = m.plan.conversations[lane];
      const auto id = static_cast<std::int32_t>(lane);
      pool.open(id, m.plan.options.leadInReads);
      stretch::StretchSetup setup;
      setup.sampleRate = static_cast<std::uint32_t>(plan.sampleRate);
      for (const auto& s : plan.segments) {
        // The options pass through an unsigned type to keep their 32 bits as they are: 0x80000000
        // arrives as -2147483648 with the same bit pattern.
        setup.beats.push_back({s.sourceStart, s.sourceLength, s.outputStart, s.outputLength,
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(s.stretcherOptions)), s.timeRatio,
                               s.pitchRatio});
      }
      setup.mode = plan.quality;
      setup.threadingAlways = true;
      setup.tag1 = plan.kind;
      setup.tag2 = plan.lastRequestNumber;
      pool.setup(id, setup);
      // premixNext takes no position and moves on by itself, so it must be called exactly once per
      // request and in plan order. A skipped or extra call would pair a request's numbers with
      // another request's audio.
      render::Premixer premixer(inputs, m.plan, lane, *m.planned->controls);
      for (const auto& r : plan.requests) {
        render::PremixResult input = premixer.premixNext();
        stretch::AudioRequest request;
        request.tag1 = static_cast<std::uint32_t>(r.kind);
        request.sequence = r.number;
        request.beat = r.segment;
        request.restart = r.first;
        request.last = r.final;
        request.sampleRate = static_cast<std::uint32_t>(r.sampleRate);
        request.outputOffset = static_cast<std::uint32_t>(r.outputFrame);
        request.inputFrames = static_cast<std::uint32_t>(r.frameCount);
        request.outputEnd = r.runEndFrame;
        request.framesToEnd = r.finalFrames;
        // The sample buffers are moved, not copied; input is made anew for the next request.
        request.inputLeft = std::move(input.left);
        request.inputRight = std::move(input.right);
        request.prerollLeft = std::move(input.prerollLeft);
        request.prerollRight = std::move(input.prerollRight);
        pool.request(id, std::move(request));
      }
    }
    std::unique_lock guard(mutex);
    // The condition is checked under the mutex before sleeping, so replies that all came in
    // earlier, or a plan with no requests, end the wait at once.
    changed.wait(guard, [&] { return done == expected; });
  }
}

// Wall time is used because the stretching runs on other threads, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_SourceFeedExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DirectStretching)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_SourceFeedExport", "BM_DirectStretching"}});
}
