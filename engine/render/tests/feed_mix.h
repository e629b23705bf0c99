/*
 * Builds small mixes from generated tones and stretches one lane without a live feed, which gives
 * tests a reference for the feed's output. Constructing a Mix writes the audio files, describes
 * them in project records, prepares the project and plans it. The schedule and controls then drive
 * stretchDirectly, which premixes the lane's requests in plan order, sends them to its own pool
 * and blocks until they are answered. Replies arrive in a callback that shares the output map and
 * a counter with the waiting caller under one mutex.
 */
#pragma once
// Generated mixes for the feeds' tests, and their stretch conversations sent straight to a pool.
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/premix/premixer.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/render/offline/feed_options.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/stretch/conversations/conversation_pool.h"

namespace tessaro::audio_engine::render::testing {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using timeline::fixtures::ProjectRecords;

// A mix of `tracks` 16-second tracks over FLAC files made with the ffmpeg CLI at `rate`, which
// their records give; `pitch` puts the first track through a stretcher.
struct Mix {
  // lastBeat: plan only up to that mix beat.
  Mix(int tracks, bool pitch, bool scratch = false, std::optional<std::int32_t> lastBeat = std::nullopt,
      int rate = 44100) {
    ProjectRecords records = schedule::testing::tracks(tracks);
    for (int i = 0; i < tracks; ++i) {
      const std::string key = "a" + std::to_string(i);
      // Half a second longer than the track, which leaves audio past its end.
      files.push_back(codec::testing::makeTone(folder.file(key + ".flac"), rate, 2, 16.5, {"-c:a", "flac"}));
      records.record(model::Table::audio, key)["filePath"] = files.back().string();
      records.record(model::Table::audio, key)["sampleRate"] = rate;
    }
    if (pitch) records.record(model::Table::mixData, "m0")["pitch"] = 1;
    if (scratch) {
      records.addTrackEffect("scratch", "m0", 8, 4,
                             nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE")}));
    }
    // Record changes must be finished by here, since the plan is made from the prepared project.
    mix = schedule::testing::prepare(records);
    schedule::PlanOptions options;
    options.lastBeat = lastBeat;
    schedule = mix->plan(options);
  }

  FeedOptions feedOptions() const {
    FeedOptions o;
    o.horizonSeconds = std::numeric_limits<double>::infinity();
    o.stretchThreads = 2;
    o.threads = 2;
    return o;
  }

  // Declared first, so it is destroyed last, after the plan made over its files.
  TempFolder folder;
  std::vector<fs::path> files;
  std::unique_ptr<schedule::testing::PlannedMix> mix;
  schedule::ExportSchedule schedule;
};

// The output of a conversation of the schedule, its requests premixed from the inputs and sent straight to a
// pool: frame -> left sample.
inline std::map<std::int64_t, float> stretchDirectly(const Mix& mix, std::uint64_t lane, PremixInputs& inputs,
                                                   bool threadingAlways,
                                                   std::size_t requests = std::numeric_limits<std::size_t>::max()) {
  const schedule::ConversationPlan& plan = mix.schedule.conversations[lane];
  // The default takes the whole plan; 4 of 10 stretches just the first 4.
  requests = std::min(requests, plan.requests.size());
  Premixer premixer(inputs, mix.schedule, lane, *mix.mix->controls);

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::int64_t, float> output;
  std::size_t done = 0;
  stretch::PoolOptions poolOptions;
  poolOptions.executorThreads = 2;
  // Declared after the state its callback captures by reference, so it is destroyed before that
  // state.
  stretch::ConversationPool pool(
      [&](stretch::Reply&& reply) {
        std::lock_guard guard(mutex);
        if (reply.kind == 1) {
          // Bounded by both counts: 512 frames with 500 samples store 500. With offset 1000,
          // sample 3 lands at frame 1003; a repeated frame keeps the later value.
          for (std::int32_t i = 0; i < reply.frames && static_cast<std::size_t>(i) < reply.left.size(); ++i) {
            output[std::int64_t{reply.outputOffset} + i] = reply.left[static_cast<std::size_t>(i)];
          }
        }
        // Kind 1 replies count once they are marked done, so partial output does not end the wait;
        // a kind 2 reply counts too but adds no audio.
        if (reply.kind == 2 || (reply.kind == 1 && reply.done)) ++done;
        changed.notify_all();
      },
      poolOptions);
  const auto id = static_cast<std::int32_t>(lane);
  pool.open(id, mix.schedule.options.leadInReads);
  stretch::StretchSetup setup;
  setup.sampleRate = static_cast<std::uint32_t>(plan.sampleRate);
  for (const schedule::StretchSegment& s : plan.segments) {
    setup.beats.push_back({s.sourceStart, s.sourceLength, s.outputStart, s.outputLength,
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(s.stretcherOptions)), s.timeRatio,
                           s.pitchRatio});
  }
  setup.mode = plan.quality;
  setup.threadingAlways = threadingAlways;
  setup.tag1 = plan.kind;
  setup.tag2 = plan.lastRequestNumber;
  pool.setup(id, setup);
  for (std::size_t k = 0; k < requests; ++k) {
    const schedule::StretchRequest& r = plan.requests[k];
    // Takes no request index, so it must be called once per request in plan order, or audio would
    // pair with the wrong request.
    PremixResult input = premixer.premixNext();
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
    request.inputLeft = std::move(input.left);
    request.inputRight = std::move(input.right);
    request.prerollLeft = std::move(input.prerollLeft);
    request.prerollRight = std::move(input.prerollRight);
    pool.request(id, std::move(request));
  }
  std::unique_lock guard(mutex);
  // The predicate is checked before sleeping, so replies that came earlier, or zero requests, do
  // not block.
  changed.wait(guard, [&] { return done == requests; });
  return output;
}

}  // namespace tessaro::audio_engine::render::testing
