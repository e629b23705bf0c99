#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/premixer.h"
#include "engine/cache/source_inputs.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/render/scratch_job_render.h"
#include "engine/render/scratch_planning.h"
#include "engine/render/source_feed.h"
#include "engine/render/stream_cache_sink.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/stretch/conversation_pool.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using timeline::fixtures::ProjectRecords;

// Writes through to a real stream cache and keeps every block that was put, by channel and start.
class RecordingSink final : public CacheSink {
 public:
  struct Block {
    SharedPlane left, right;
    std::shared_ptr<const synth::BlockFrames> frames;
  };

  explicit RecordingSink(synth::StreamCache& cache) : forward_(cache) {}

  void setDuration(const std::string& source, std::int32_t channel, double seconds) override {
    durations[{source, channel}] = seconds;
    forward_.setDuration(source, channel, seconds);
  }
  void putCopy(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
               const float* left, const float* right) override {
    forward_.putCopy(source, channel, start, length, left, right);
  }
  void putShared(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                 SharedPlane left, SharedPlane right) override {
    blocks[{source, channel}][start] = {left, right, nullptr};
    forward_.putShared(source, channel, start, length, std::move(left), std::move(right));
  }
  void put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
           std::shared_ptr<const synth::BlockFrames> frames) override {
    blocks[{source, channel}][start] = {nullptr, nullptr, frames};
    forward_.put(source, channel, start, length, std::move(frames));
  }
  void resetChannel(const std::string& source, std::int32_t channel) override {
    ++resets[{source, channel}];
    forward_.resetChannel(source, channel);
  }
  void releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override {
    ++released[{source, channel}];
    forward_.releaseBlocks(source, channel, start);
  }
  void dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) override {
    forward_.dropBlocks(source, channel, start);
  }
  void moveToBackup(const std::string& source, std::int32_t channel) override { forward_.moveToBackup(source, channel); }

  using Channel = std::pair<std::string, std::int32_t>;
  std::map<Channel, std::map<std::int64_t, Block>> blocks;
  std::map<Channel, double> durations;
  std::map<Channel, int> resets;
  std::map<Channel, int> released;

 private:
  StreamCacheSink forward_;
};

// Holds every stretch request on its worker thread while closed.
class Gate {
 public:
  void close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

// A mix of `tracks` 16-second tracks over FLAC files made with the ffmpeg CLI; `pitch` puts the
// first track through a stretcher.
struct Mix {
  Mix(int tracks, bool pitch, bool scratch = false) {
    ProjectRecords records = schedule::testing::tracks(tracks);
    for (int i = 0; i < tracks; ++i) {
      const std::string key = "a" + std::to_string(i);
      files.push_back(codec::testing::makeTone(folder.file(key + ".flac"), 44100, 2, 16.5, {"-c:a", "flac"}));
      records.record(model::Table::audio, key)["filePath"] = files.back().string();
    }
    if (pitch) records.record(model::Table::mixData, "m0")["pitch"] = 1;
    if (scratch) {
      records.addTrackEffect("scratch", "m0", 8, 4,
                             nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE")}));
    }
    mix = schedule::testing::prepare(records);
    schedule = mix->plan();
  }

  FeedOptions options() const {
    FeedOptions o;
    o.horizonSeconds = std::numeric_limits<double>::infinity();
    o.stretchThreads = 2;
    o.threads = 2;
    return o;
  }

  TempFolder folder;
  std::vector<fs::path> files;
  std::unique_ptr<schedule::testing::PlannedMix> mix;
  schedule::ExportSchedule schedule;
};

// The whole export loop: every beat prepared in order, then everything.
void prepareEveryBeat(SourceFeed& feed, const schedule::ExportSchedule& schedule, CacheSink& sink,
                      const std::function<void(std::uint64_t)>& afterBeat = {}) {
  for (std::uint64_t beat = 0; beat < schedule.beats.size(); ++beat) {
    feed.prepareThrough(beat, &sink);
    if (afterBeat) afterBeat(beat);
  }
  feed.prepareAll(&sink);
}

// The output of the schedule's first conversation, sent straight to a pool: frame -> left sample.
std::map<std::int64_t, float> stretchDirectly(const Mix& mix, std::uint64_t lane) {
  const schedule::ConversationPlan& plan = mix.schedule.conversations[lane];
  SourceInputs inputs(*mix.mix->project, mix.schedule, "", 0, {});
  inputs.setStreamDecoding(false);
  inputs.load({plan.audioKey}, {{lane, 0, plan.requests.size()}}, {});
  Premixer premixer(inputs, mix.schedule, lane, *mix.mix->controls);

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::int64_t, float> output;
  std::size_t done = 0;
  stretch::PoolOptions poolOptions;
  poolOptions.executorThreads = 2;
  stretch::ConversationPool pool(
      [&](stretch::Reply&& reply) {
        std::lock_guard guard(mutex);
        if (reply.kind == 1) {
          for (std::int32_t i = 0; i < reply.frames && static_cast<std::size_t>(i) < reply.left.size(); ++i) {
            output[std::int64_t{reply.outputOffset} + i] = reply.left[static_cast<std::size_t>(i)];
          }
        }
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
  setup.threadingAlways = true;
  setup.tag1 = plan.kind;
  setup.tag2 = plan.lastRequestNumber;
  pool.setup(id, setup);
  for (std::size_t k = 0; k < plan.requests.size(); ++k) {
    const schedule::StretchRequest& r = plan.requests[k];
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
  changed.wait(guard, [&] { return done == plan.requests.size(); });
  return output;
}

TEST(SourceFeed, PlainSourcesReachTheCacheAsTheFileDecodesAndEveryNoteFindsItsFrames) {
  Mix mix(2, false);
  ASSERT_FALSE(mix.schedule.beats.empty());
  ASSERT_TRUE(mix.schedule.conversations.empty());
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.options());
  std::uint64_t uncovered = 0;
  prepareEveryBeat(feed, mix.schedule, sink, [&](std::uint64_t beat) {
    const schedule::BeatPlan& plan = mix.schedule.beats[beat];
    for (std::uint64_t n = plan.firstNote; n < plan.firstNote + plan.noteCount; ++n) {
      const schedule::ScheduledNote& note = mix.schedule.notes[n];
      const auto first = static_cast<std::int64_t>(note.sourcePosition * 44100);
      const auto frames = static_cast<std::int64_t>((note.releaseAt - note.start) * 44100);
      if (!cache.covers(note.audioKey, 0, first, frames)) ++uncovered;
    }
  });
  EXPECT_EQ(uncovered, 0u);
  EXPECT_EQ(feed.stats().sourcesOpened, 2u);
  EXPECT_TRUE(feed.diagnostics().empty()) << feed.diagnostics().front();
  EXPECT_FALSE(feed.sourceFailure().failed);

  for (int i = 0; i < 2; ++i) {
    const std::string key = "a" + std::to_string(i);
    const std::vector<float> reference = codec::testing::ffmpegDecode(mix.files[static_cast<std::size_t>(i)]);
    const auto& blocks = sink.blocks[{key, 0}];
    ASSERT_FALSE(blocks.empty()) << key;
    std::int64_t compared = 0;
    for (const auto& [start, block] : blocks) {
      ASSERT_TRUE(block.left && block.right);
      for (std::size_t f = 0; f < block.left->size(); f += 97) {
        const std::size_t at = static_cast<std::size_t>(start) + f;
        ASSERT_LT(2 * at + 1, reference.size());
        ASSERT_EQ((*block.left)[f], reference[2 * at]) << key << " frame " << at;
        ASSERT_EQ((*block.right)[f], reference[2 * at + 1]) << key << " frame " << at;
        ++compared;
      }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_NEAR((sink.durations[RecordingSink::Channel{key, 0}]), 16.0, 0.5);
  }
}

TEST(SourceFeed, StretchedOutputEqualsTheSameRequestsSentToThePoolDirectly) {
  Mix mix(1, true);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const schedule::ConversationPlan& plan = mix.schedule.conversations[0];
  synth::StreamCache cache;
  RecordingSink sink(cache);
  FeedOptions options = mix.options();
  options.streamDecode = false;
  // A small budget makes the feed send its requests over several rounds.
  options.budgetFrames = 200000;
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
  prepareEveryBeat(feed, mix.schedule, sink);
  const FeedStats& stats = feed.stats();
  EXPECT_EQ(stats.requestsSent, plan.requests.size());
  EXPECT_EQ(stats.coverageMisses, 0u);
  EXPECT_EQ(stats.givenUpRequests, 0u);
  EXPECT_EQ(stats.stretcherErrors, 0u);
  EXPECT_GT(stats.blocksPut, 0u);
  EXPECT_DOUBLE_EQ((sink.durations[RecordingSink::Channel{plan.audioKey, plan.channel}]), plan.endSeconds);

  const std::map<std::int64_t, float> direct = stretchDirectly(mix, 0);
  const auto& blocks = sink.blocks[{plan.audioKey, plan.channel}];
  ASSERT_FALSE(blocks.empty());
  std::int64_t compared = 0;
  std::int64_t covered = 0;
  for (const auto& [start, block] : blocks) {
    covered += static_cast<std::int64_t>(block.left->size());
    for (std::size_t f = 0; f < block.left->size(); ++f) {
      const auto found = direct.find(start + static_cast<std::int64_t>(f));
      ASSERT_NE(found, direct.end()) << "frame " << start + static_cast<std::int64_t>(f);
      ASSERT_EQ((*block.left)[f], found->second) << "frame " << start + static_cast<std::int64_t>(f);
      ++compared;
    }
  }
  EXPECT_EQ(covered, static_cast<std::int64_t>(direct.size()));
  EXPECT_GT(compared, 44100);
}

TEST(SourceFeed, AStretcherThatStopsReplyingIsGivenUpWithDiagnosticsAndCountedMisses) {
  Mix mix(1, true);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const std::string key = mix.schedule.conversations[0].audioKey;
  synth::StreamCache cache;
  RecordingSink sink(cache);
  auto gate = std::make_shared<Gate>();
  gate->close();
  FeedOptions options = mix.options();
  options.replyTimeoutSeconds = 0.05;
  options.onStretchRequest = [gate] { gate->pass(); };
  {
    SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
    prepareEveryBeat(feed, mix.schedule, sink);
    const FeedStats& stats = feed.stats();
    EXPECT_GT(stats.givenUpRequests, 0u);
    EXPECT_GT(stats.coverageMisses, 10u);
    EXPECT_EQ(stats.blocksPut, 0u);
    const std::vector<std::string> diagnostics = feed.diagnostics();
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "stretcher for " + key + " stopped replying"),
              diagnostics.end());
    const auto misses = std::count_if(diagnostics.begin(), diagnostics.end(), [](const std::string& line) {
      return line.find("reads stretched output that is not in the cache") != std::string::npos;
    });
    EXPECT_EQ(misses, 10);
    // Given-up requests are not waited for again.
    const auto started = std::chrono::steady_clock::now();
    feed.prepareAll(&sink);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    gate->open();
  }
}

TEST(SourceFeed, ACancelCheckEndsAWaitAtOnceWithoutPutting) {
  Mix mix(1, true);
  synth::StreamCache cache;
  RecordingSink sink(cache);
  auto gate = std::make_shared<Gate>();
  gate->close();
  std::atomic<bool> cancelled{false};
  FeedOptions options = mix.options();
  options.cancelled = [&] { return cancelled.load(); };
  options.onStretchRequest = [gate] { gate->pass(); };
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled = true;
  });
  feed.prepareAll(&sink);
  canceller.join();
  EXPECT_EQ(feed.stats().blocksPut, 0u);
  EXPECT_EQ(feed.stats().givenUpRequests, 0u);
  gate->open();
  feed.cancel();
  EXPECT_TRUE(feed.diagnostics().empty() || feed.diagnostics().front().find("stopped replying") == std::string::npos);
}

TEST(SourceFeed, ScratchChannelsHoldTheRenderOfTheirJob) {
  Mix mix(1, false, true);
  ASSERT_FALSE(mix.schedule.scratches.empty());
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.options());
  const ScratchJob job = planScratch(mix.schedule, 0, *mix.mix->controls);
  ASSERT_TRUE(job.planned);
  // Not before its beat comes within six beats.
  feed.prepareThrough(0, &sink);
  if (mix.schedule.scratches[0].beat >= 6) {
    EXPECT_EQ(feed.stats().scratchesRendered, 0u);
  }
  prepareEveryBeat(feed, mix.schedule, sink);
  EXPECT_EQ(feed.stats().scratchesRendered, mix.schedule.scratches.size());

  SourceInputs inputs(*mix.mix->project, mix.schedule, "", 0, {{}});
  inputs.setStreamDecoding(false);
  inputs.load({job.sourceKey}, {}, {});
  const std::optional<ScratchRender> expected = renderScratchJob(job, inputs);
  ASSERT_TRUE(expected);
  const auto& blocks = sink.blocks[{job.sourceKey, job.channel}];
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks.begin()->first, expected->firstFrame);
  EXPECT_EQ(*blocks.begin()->second.left, *expected->left);
  EXPECT_EQ(*blocks.begin()->second.right, *expected->right);
  EXPECT_DOUBLE_EQ((sink.durations[RecordingSink::Channel{job.sourceKey, job.channel}]),
                   static_cast<double>(expected->firstFrame + static_cast<std::int64_t>(expected->left->size())) / 44100.0);
  // The channel is cleared before the put, and removed once its notes are long past.
  EXPECT_GE((sink.resets[RecordingSink::Channel{job.sourceKey, job.channel}]), 1);
}

TEST(SourceFeed, AScheduleWithoutBeatsPreparesNothing) {
  Mix mix(1, true);
  schedule::ExportSchedule empty;
  empty.options = mix.schedule.options;
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, empty, *mix.mix->controls, mix.options());
  feed.prepareThrough(0, &sink);
  feed.prepareFlush(3, &sink);
  feed.prepareAll(&sink);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(feed.stats().requestsSent, 0u);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
