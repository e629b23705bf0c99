#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cache/tests/scripted_stream_provider.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/render/live/live_feed.h"
#include "engine/render/live/live_stretchers.h"
#include "engine/render/tests/feed_mix.h"
#include "engine/render/tests/recording_sink.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
using testing::Mix;
using testing::RecordingSink;
using testing::stretchDirectly;
using testing::TempFolder;
using timeline::fixtures::ProjectRecords;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<AudioCache> makeCache() {
  AudioCache::Options options;
  options.backgroundOpenDelay = -1;
  return std::make_shared<AudioCache>(options);
}

LiveFeedOptions everythingAhead() {
  LiveFeedOptions options;
  options.lookaheadSeconds = 1000;
  return options;
}

// Collects until the predicate holds or ten seconds passed. What the feed's collection thread
// gathered by then reaches the sink on a later call: two more calls put it there.
template <typename Predicate>
bool collectUntil(LiveFeed& feed, CacheSink& sink, double playSeconds, Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    feed.collect(sink, playSeconds);
    if (done()) {
      for (int call = 0; call < 2; ++call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        feed.collect(sink, playSeconds);
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Holds every stretch request on its worker thread while closed.
class Gate {
 public:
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
  bool open_ = false;
};

template <typename Predicate>
bool within(std::chrono::milliseconds limit, Predicate holds) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(LiveFeed, StretchedOutputEqualsTheSameRequestsSentToThePoolAndSourcesReachTheCache) {
  Mix mix(1, true, false, 12);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const schedule::ConversationPlan& plan = mix.schedule.conversations[0];
  auto cache = makeCache();
  synth::StreamCache streams;
  RecordingSink sink(streams);
  LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, everythingAhead());
  ASSERT_EQ(feed.conversationStates().size(), 1u);
  EXPECT_EQ(feed.conversationStates()[0].status, 0);  // nothing needed before a playhead
  const std::uint64_t last = mix.schedule.beats.size() - 1;
  feed.setPlayhead(last, nowNs() + 1000000000, last);
  const double play = mix.schedule.beats.front().renderTime;
  ASSERT_TRUE(collectUntil(feed, sink, play, [&] { return feed.conversationStates()[0].status == 1; }));
  const ConversationState state = feed.conversationStates()[0];
  ASSERT_GT(state.needed, 0u);
  EXPECT_EQ(state.ready, state.needed);
  EXPECT_EQ(state.busy, 0u);
  EXPECT_TRUE(feed.diagnostics().empty()) << feed.diagnostics().front();
  EXPECT_EQ(feed.stats().premixes, state.needed);
  EXPECT_DOUBLE_EQ((sink.durations[RecordingSink::Channel{plan.audioKey, plan.channel}]), plan.endSeconds);

  const auto direct = stretchDirectly(mix, 0, *cache, false, state.needed);
  const auto& blocks = sink.blocks[RecordingSink::Channel{plan.audioKey, plan.channel}];
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(testing::differenceFrom(blocks, direct), "");
  EXPECT_GT(feed.stats().sourceBlocks, 0u);
  const std::string owner = "stretch:" + plan.audioKey + "/" + std::to_string(plan.channel);
  EXPECT_EQ(testing::bookedBytes(owner, core::memory::Category::streamCache), testing::heldBytes(blocks));
  EXPECT_EQ(testing::bookedBytes(owner, core::memory::Category::stretchPending), 0);

  // finish removes the channels once.
  feed.finish(sink);
  feed.finish(sink);
  EXPECT_EQ((sink.resets[RecordingSink::Channel{plan.audioKey, plan.channel}]), 1);
}

// A source whose file is at another rate is decoded at 44100 Hz: the collection tells the sink that
// rate, so that the notes of every channel of the source, plain or stretched, find their frames at it.
TEST(LiveFeed, TheSinkLearnsEachSourcesRateBeforeItsBlocks) {
  for (const int rate : {22050, 48000, 96000}) {
    for (const bool pitch : {false, true}) {
      const std::string row = std::to_string(rate) + (pitch ? " stretched" : " plain");
      Mix mix(1, pitch, false, 12, rate);
      auto cache = makeCache();
      synth::StreamCache streams;
      RecordingSink sink(streams);
      LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, everythingAhead());
      const std::uint64_t last = mix.schedule.beats.size() - 1;
      feed.setPlayhead(last, nowNs() + 1000000000, last);
      const double play = mix.schedule.beats.front().renderTime;
      ASSERT_TRUE(collectUntil(feed, sink, play, [&] { return feed.status(last) == 0; })) << row;
      EXPECT_EQ(sink.rates["a0"], 44100) << row;
      EXPECT_EQ(streams.sampleRate("a0"), 44100) << row;
      const std::int32_t channel = pitch ? mix.schedule.conversations.at(0).channel : 0;
      EXPECT_FALSE((sink.blocks[RecordingSink::Channel{"a0", channel}]).empty()) << row;
      // Every note finds its frames at that rate.
      for (const schedule::ScheduledNote& note : mix.schedule.notes) {
        const auto first = static_cast<std::int64_t>(note.sourcePosition * 44100);
        const auto frames = static_cast<std::int64_t>((note.releaseAt - note.start) * 44100);
        EXPECT_TRUE(streams.covers("a0", note.channel, first, frames)) << row << " from frame " << first;
      }
      feed.finish(sink);
    }
  }
}

// While tracing, a stretcher the feed opens shows the clip under its trace name and notes the
// schedule's name of the conversation; idle premix workers mark where they park and wake.
TEST(LiveFeed, ATracedPlayLabelsItsStretchersAndMarksIdleWorkers) {
  Mix mix(1, true, false, 12);
  const std::string key = mix.schedule.conversations.at(0).audioKey;
  core::trace::setKeyLabel("conversation 0", "");
  core::trace::setKeyNotes("conversation 0", "");
  core::trace::start({core::trace::Mode::trace, std::nullopt, {}});
  {
    LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, makeCache(), everythingAhead());
    synth::StreamCache streams;
    RecordingSink sink(streams);
    const std::uint64_t last = mix.schedule.beats.size() - 1;
    feed.setPlayhead(last, nowNs() + 1000000000, last);
    EXPECT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status == 1; }));
  }
  core::trace::stop();
  std::string thread;
  std::set<std::string> marks;
  std::size_t premixes = 0;
  core::trace::visit([&](const core::trace::RecordedThread& recorded) { thread = recorded.name; },
                     [&](const core::trace::EventView& event) {
                       if (thread != "live premix") return;
                       if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Instant)) {
                         marks.insert(std::string(event.name));
                       }
                       if (event.name == "premix" && event.argName2 != nullptr && std::string(event.argName2) == "request") {
                         ++premixes;
                       }
                     },
                     true);
  core::trace::discard();
  const model::Audio& audio = mix.mix->project->audio.at(key);
  EXPECT_EQ(core::trace::keyLabel("conversation 0"), audio.name.empty() ? key : audio.name);
  EXPECT_EQ(core::trace::keyNotes("conversation 0"), "conversation:0");
  EXPECT_EQ(marks, (std::set<std::string>{"park", "wake"}));
  EXPECT_GT(premixes, 0u);
}

TEST(LiveFeed, APremixFailureStopsTheWorkersAndIsReportedByTheNextCollection) {
  Mix mix(1, true, false, 12);
  auto cache = makeCache();
  synth::StreamCache streams;
  RecordingSink sink(streams);
  LiveFeedOptions options = everythingAhead();
  options.onPremix = [] { throw std::runtime_error("no premix today"); };
  LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, options);
  const std::uint64_t last = mix.schedule.beats.size() - 1;
  feed.setPlayhead(0, nowNs(), last);
  std::optional<std::string> failure;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!failure && std::chrono::steady_clock::now() < until) {
    failure = feed.collectQuiet(sink, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(failure, "no premix today");
  EXPECT_THROW(
      {
        try {
          feed.collect(sink, 0);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "a premix failed: no premix today");
          throw;
        }
      },
      std::runtime_error);
}

TEST(LiveFeed, AudioWithoutAFileIsReportedOnceAndDiagnosticsStopAfterAHundred) {
  model::Project project;
  schedule::ExportSchedule schedule;
  for (int i = 0; i < 105; ++i) {
    for (int twice = 0; twice < 2; ++twice) {
      schedule::ClipSource& clip = schedule.clipSources.emplace_back();
      clip.audioKey = "k" + std::to_string(i);
    }
  }
  Mix controlsOnly(1, false);
  LiveFeed feed(project, schedule, *controlsOnly.mix->controls, makeCache(), {});
  const std::vector<std::string> diagnostics = feed.diagnostics();
  ASSERT_EQ(diagnostics.size(), 101u);
  EXPECT_EQ(diagnostics[0], "audio k0 has no file; its notes and stretcher read silence");
  EXPECT_EQ(diagnostics[99], "audio k99 has no file; its notes and stretcher read silence");
  EXPECT_EQ(diagnostics[100], "further diagnostics dropped");
}

TEST(LiveFeed, FeedsSharingStretchersGetDistinctIdsAndADestroyedFeedTakesNoReply) {
  Mix mix(1, true, false, 12);
  auto cache = makeCache();
  LiveFeedOptions options = everythingAhead();
  options.stretchers = makeLiveStretchers();
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const std::uint64_t last = mix.schedule.beats.size() - 1;
  {
    // Destroyed while its requests are in flight.
    LiveFeed first(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, options);
    first.setPlayhead(last, nowNs(), last);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return first.stats().premixes > 0; }));
  }
  LiveFeed second(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, options);
  second.setPlayhead(last, nowNs(), last);
  ASSERT_TRUE(collectUntil(second, sink, 0, [&] { return second.conversationStates()[0].status == 1; }));
  // The second feed's stretcher got an id after the first feed's.
  EXPECT_GE(options.stretchers->newConversation(std::make_shared<detail::ReplyRoute>()), 2);
}

TEST(LiveFeed, ReadinessCodes) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  {
    SCOPED_TRACE("a schedule without beats is ready");
    Mix mix(1, false);
    schedule::ExportSchedule empty;
    LiveFeed feed(*mix.mix->project, empty, *mix.mix->controls, makeCache(), {});
    EXPECT_EQ(feed.status(5), 0);
  }
  {
    SCOPED_TRACE("raw source audio: not held, then held after the playhead asked for it");
    Mix mix(1, false, false, 12);
    LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, makeCache(), {});
    EXPECT_EQ(feed.status(2), 2);
    feed.setPlayhead(0, nowNs(), mix.schedule.beats.size() - 1);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
      feed.collect(sink, 0);
      return feed.status(2) == 0;
    }));
  }
  {
    SCOPED_TRACE("raw source audio not held while its source is open (for another read)");
    Mix mix(1, false, false, 12);
    auto cache = makeCache();
    LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, cache, {});
    const std::string key = mix.schedule.notes.at(0).audioKey;
    cache->request(key, 0, {0, 100, 0});
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return cache->isOpen(key); }));
    EXPECT_EQ(feed.status(2), 3);
  }
  {
    SCOPED_TRACE("a streamed source not yet available, then failed (nothing to wait for)");
    Mix files(1, false);
    auto provider = std::make_shared<testing::ScriptedStreamProvider>(files.folder.path());
    provider->state = 1;
    streaming::installProviders(provider);
    ProjectRecords records = schedule::testing::tracks(1);
    records.record(model::Table::audio, "a0")["filePath"] =
        std::string(codec::testing::FolderStreamProvider::kPrefix) + "a0.flac";
    const auto streamed = schedule::testing::prepare(records);
    schedule::PlanOptions options;
    options.lastBeat = 12;
    const schedule::ExportSchedule plan = streamed->plan(options);
    {
      LiveFeed feed(*streamed->project, plan, *streamed->controls, makeCache(), {});
      EXPECT_EQ(feed.status(2), 6);
      provider->state = 2;
      EXPECT_EQ(feed.status(2), 0);
    }
    streaming::installProviders(nullptr);
  }
  // `last` stays inside the passage, whose beats read only the scratch channel.
  for (const auto& [label, lastAfterFirst] :
       {std::pair<const char*, std::uint64_t>{"a scratch passage not rendered and put yet, then delivered", 3},
        {"a scratch passage that starts on the segment's last beat is rendered and delivered", 0}}) {
    SCOPED_TRACE(label);
    Mix mix(1, false, true, 12);
    ASSERT_EQ(mix.schedule.scratches.size(), 1u);
    const std::uint64_t first = mix.schedule.scratches[0].beat;
    const std::uint64_t last = first + lastAfterFirst;
    const double play = mix.schedule.beats.at(first).renderTime;
    LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, makeCache(), {});
    feed.collect(sink, play);
    EXPECT_EQ(feed.status(last), 5);
    feed.setPlayhead(first, nowNs(), last);
    EXPECT_TRUE(collectUntil(feed, sink, play, [&] { return feed.status(last) == 0; }));
  }
  {
    SCOPED_TRACE("stretched: premixed while the stretcher holds the requests, then delivered");
    Mix mix(1, true, false, 12);
    auto gate = std::make_shared<Gate>();
    LiveFeedOptions options = everythingAhead();
    options.poolOptions.onRequest = [gate] { gate->pass(); };
    LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, makeCache(), options);
    const std::uint64_t last = mix.schedule.beats.size() - 1;
    feed.setPlayhead(0, nowNs(), last);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
      feed.collect(sink, 0);
      return feed.status(0) == 4;
    }));
    EXPECT_EQ(feed.conversationStates()[0].status, 3);  // late: its deadline was the playhead's time
    EXPECT_TRUE(feed.busy());
    gate->open();
    // Ready, and (a later call) handed to the sink.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
      feed.collect(sink, 0);
      return feed.conversationStates()[0].status == 1 && feed.status(0) == 0;
    }));
    EXPECT_EQ(feed.laneStatuses(), std::vector<std::int32_t>{1});
  }
}

TEST(LiveFeed, APremixWaitingForStemsIsReportedWithTheStemsItLacks) {
  Mix mix(1, true, false, 12);
  schedule::ExportSchedule plan = mix.schedule;
  ASSERT_EQ(plan.conversations.size(), 1u);
  for (schedule::StretchRequest& request : plan.conversations[0].requests) {
    request.read.fullMix = false;
    request.read.stems = {2};
  }
  TempFolder stems;  // an empty stem cache: the drums never arrive
  AudioCache::Options cacheOptions;
  cacheOptions.backgroundOpenDelay = -1;
  cacheOptions.stemCacheDirectory = stems.path();
  LiveFeed feed(*mix.mix->project, plan, *mix.mix->controls, std::make_shared<AudioCache>(cacheOptions),
                everythingAhead());
  feed.setPlayhead(0, nowNs() + 1000000000000, plan.beats.size() - 1);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return feed.conversationStates()[0].status == 5; }));
  EXPECT_EQ(feed.status(0), 1);
  EXPECT_EQ(feed.stats().premixes, 0u);
  const std::vector<MissingInput> missing = feed.missingInputs();
  ASSERT_EQ(missing.size(), 1u);
  const schedule::SourceRead& first = plan.conversations[0].requests[0].read;
  EXPECT_EQ(missing[0].key, plan.conversations[0].audioKey);
  EXPECT_EQ(missing[0].first, first.first);
  ASSERT_EQ(missing[0].stems.size(), 1u);
  EXPECT_EQ(missing[0].stems[0].stem, 2);
  EXPECT_EQ(missing[0].stems[0].first, first.first);
  EXPECT_EQ(missing[0].stems[0].frames, first.count);
}

TEST(LiveFeed, AStalledStretcherIsRestartedOnANewIdUpToTheLimitThenStaysLate) {
  Mix mix(1, true, false, 12);
  auto gate = std::make_shared<Gate>();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> restarts;
  std::mutex restartsLock;
  LiveFeedOptions options = everythingAhead();
  options.stallSeconds = 0.05;
  options.maxRestarts = 1;
  options.poolOptions.onRequest = [gate] { gate->pass(); };
  options.onRestart = [&](std::uint64_t conversation, std::uint64_t feed) {
    std::lock_guard guard(restartsLock);
    restarts.emplace_back(conversation, feed);
  };
  LiveFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, makeCache(), options);
  feed.setPlayhead(0, nowNs(), mix.schedule.beats.size() - 1);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return feed.conversationStates()[0].restarts == 1; }));
  EXPECT_EQ(feed.stats().restarts, 1u);
  {
    std::lock_guard guard(restartsLock);
    EXPECT_EQ(restarts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
  }
  const std::vector<std::string> diagnostics = feed.diagnostics();
  const auto restarted = std::find_if(diagnostics.begin(), diagnostics.end(), [](const std::string& line) {
    return line.rfind("stretcher for a0 stopped replying; restarted at beat ", 0) == 0;
  });
  EXPECT_NE(restarted, diagnostics.end());
  // Past the limit it stays late, and is not restarted again.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(feed.conversationStates()[0].status, 3);
  EXPECT_EQ(feed.conversationStates()[0].restarts, 1u);
  // Released, the new stretcher answers the requests sent again.
  gate->open();
  synth::StreamCache streams;
  RecordingSink sink(streams);
  EXPECT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status == 1; }));
}

// A replanned mix: the project as records, planned through mix beat 12 from a first beat on.
std::shared_ptr<const schedule::ExportSchedule> planFrom(const schedule::testing::PlannedMix& planned,
                                                         std::int32_t firstBeat) {
  schedule::PlanOptions options;
  options.firstBeat = firstBeat;
  options.lastBeat = 12;
  return std::make_shared<const schedule::ExportSchedule>(planned.plan(options));
}

std::shared_ptr<const schedule::ExportSchedule> planFrom(const Mix& mix, std::int32_t firstBeat) {
  return planFrom(*mix.mix, firstBeat);
}

std::shared_ptr<const schedule::ControlSource> sharedControls(const schedule::testing::PlannedMix& planned) {
  return {planned.controls.get(), [](const schedule::ControlSource*) {}};
}

std::shared_ptr<const schedule::ControlSource> sharedControls(const Mix& mix) { return sharedControls(*mix.mix); }

// The one-track mix with its track at another pitch.
std::unique_ptr<schedule::testing::PlannedMix> pitched(const Mix& mix, int pitch) {
  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  records.record(model::Table::mixData, "m0")["pitch"] = pitch;
  return schedule::testing::prepare(records);
}

// A one-track feed of twelve beats, its first plan stretched whole by stretchedWhole.
struct StretchedFeed {
  bool stretchedWhole() {
    feed.setPlayhead(last, nowNs() + 1000000000, last);
    return collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status == 1; });
  }

  Mix mix{1, true, false, 12};
  synth::StreamCache streams;
  RecordingSink sink{streams};
  std::shared_ptr<const schedule::ExportSchedule> first = planFrom(mix, mix.schedule.beats.front().beat);
  LiveFeed feed{mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead()};
  std::uint64_t last = first->beats.size() - 1;
};

TEST(LiveFeed, ReplanKeepsWhatStaysValidAndRetiresTheRest) {
  StretchedFeed stretched;
  Mix& mix = stretched.mix;
  RecordingSink& sink = stretched.sink;
  LiveFeed& feed = stretched.feed;
  const auto& first = stretched.first;
  const std::uint64_t last = stretched.last;
  ASSERT_TRUE(stretched.stretchedWhole());
  const std::uint64_t premixes = feed.stats().premixes;
  const std::int32_t editBeat = first->beats[4].beat;

  {
    SCOPED_TRACE("the same plan from the edit on keeps the conversation and its output");
    const ReplanResult kept = feed.replan(mix.mix->project, planFrom(mix, editBeat), sharedControls(mix), sink, false);
    EXPECT_EQ(kept.kept, 1u);
    EXPECT_EQ(kept.replaced + kept.started + kept.retired, 0u);
    feed.setPlayhead(0, nowNs(), last);
    ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status <= 1; }));
    EXPECT_EQ(feed.stats().premixes, premixes);  // nothing stretched again
  }
  {
    SCOPED_TRACE("so does the same plan placed a last bit off, as a beat map changed elsewhere places it");
    auto nudged = std::make_shared<schedule::ExportSchedule>(*planFrom(mix, editBeat));
    for (schedule::StretchSegment& segment : nudged->conversations[0].segments) {
      segment.sourceStart = std::nextafter(segment.sourceStart, 1e9);
      segment.outputStart = std::nextafter(segment.outputStart, -1e9);
      segment.outputLength = std::nextafter(segment.outputLength, 1e9);
      segment.timeRatio = std::nextafter(segment.timeRatio, 1e9);
    }
    const ReplanResult kept = feed.replan(mix.mix->project, nudged, sharedControls(mix), sink, false);
    EXPECT_EQ(kept.kept, 1u);
    EXPECT_EQ(kept.replaced + kept.started + kept.retired, 0u);
    feed.setPlayhead(0, nowNs(), last);
    ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status <= 1; }));
    EXPECT_EQ(feed.stats().premixes, premixes);
  }
  {
    SCOPED_TRACE("an edit beat the playing plan (now from the edit on) does not hold changes nothing");
    EXPECT_THROW(
        {
          try {
            feed.replan(mix.mix->project, planFrom(mix, first->beats[1].beat), sharedControls(mix), sink, false);
          } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("is not in the playing plan"), std::string::npos) << error.what();
            throw;
          }
        },
        std::invalid_argument);
    EXPECT_THROW(feed.replan(mix.mix->project, nullptr, sharedControls(mix), sink, false), std::invalid_argument);
    EXPECT_EQ(feed.conversationStates().size(), 1u);
  }
  const auto edited = pitched(mix, 2);
  const auto plan = planFrom(*edited, editBeat);
  {
    SCOPED_TRACE("asked to, a replan refuses a stretcher it would start near its first beat, and changes nothing");
    const std::vector<ConversationState> before = feed.conversationStates();
    const ReplanResult refused = feed.replan(edited->project, plan, sharedControls(*edited), sink, false, 1.0);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.kept + refused.replaced + refused.started + refused.retired, 0u);
    EXPECT_EQ(sink.backups, 0);
    EXPECT_FALSE(feed.stretchersStartingFor().has_value());
    const std::vector<ConversationState> after = feed.conversationStates();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].needed, before[0].needed);
    EXPECT_EQ(after[0].ready, before[0].ready);
    EXPECT_EQ(feed.stats().premixes, premixes);
    // A plan that keeps every stretcher is not refused.
    EXPECT_FALSE(feed.replan(mix.mix->project, planFrom(mix, editBeat), sharedControls(mix), sink, false, 1.0).refused);
  }
  {
    SCOPED_TRACE("a changed stretch replaces the conversation; the old one moves to the backup channel");
    const ReplanResult changed = feed.replan(edited->project, plan, sharedControls(*edited), sink, false);
    EXPECT_EQ(changed.replaced, 1u);
    EXPECT_EQ(changed.retired, 1u);
    EXPECT_EQ(changed.kept, 0u);
    EXPECT_EQ(sink.backups, 1);
    feed.finish(sink);
    EXPECT_EQ(feed.replan(edited->project, plan, sharedControls(*edited), sink, false).retired, 0u);
  }
}

// A new stretcher's first audio is collected once its stretcher has done, not at the render's next
// collect call: a splice lies further off by twice how long that first audio took, so waiting for
// the next render block would add up to two blocks to every splice.
TEST(LiveFeed, ANewStretchersFirstAudioIsCollectedWithoutWaitingForACollectCall) {
  StretchedFeed stretched;
  ASSERT_TRUE(stretched.stretchedWhole());
  LiveFeed& feed = stretched.feed;
  const auto edited = pitched(stretched.mix, 2);
  const auto plan = planFrom(*edited, stretched.first->beats[4].beat);
  const RecordingSink::Channel channel{plan->conversations[0].audioKey, plan->conversations[0].channel};
  ASSERT_EQ(feed.replan(edited->project, plan, sharedControls(*edited), stretched.sink, false).replaced, 1u);
  feed.setPlayhead(0, nowNs() + 1000000000, plan->beats.size() - 1);
  ASSERT_TRUE(feed.stretchersStartingFor().has_value());
  const std::size_t before = stretched.sink.blocks[channel].size();
  // No collect call meanwhile; without the collection of its own the start never ends.
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !feed.stretchersStartingFor(); }));
  ASSERT_TRUE(feed.stretcherStartSeconds().has_value());
  // The first call after it hands over what was collected.
  feed.collect(stretched.sink, 0);
  EXPECT_GT(stretched.sink.blocks[channel].size(), before);
  feed.finish(stretched.sink);
}

// A replan that moves a channel to its backup tells until when the backup plays: the end of the
// last note on the replaced conversation's channel that the play still sounds, one that starts
// before the new plan's first note (the play cuts the rest). The edit beat's own notes start a
// little before the edit and are cut: counted, they held the next replan back by a whole beat. A
// replan that keeps the conversation, or one that moves nothing, tells nothing.
TEST(LiveFeed, AReplanThatMovesAChannelToItsBackupTellsUntilWhenTheBackupPlays) {
  Mix mix(1, true, false, 12);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead());
  const std::uint64_t last = first->beats.size() - 1;
  feed.setPlayhead(last, nowNs(), last);
  ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status == 1; }));
  const double none = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(feed.backupsNeededUntil(), none);
  ASSERT_EQ(feed.replan(mix.mix->project, planFrom(mix, first->beats[0].beat), sharedControls(mix), sink, false).kept,
            1u);
  EXPECT_EQ(feed.backupsNeededUntil(), none);

  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  records.record(model::Table::mixData, "m0")["pitch"] = 2;
  const auto edited = schedule::testing::prepare(records);
  schedule::PlanOptions options;
  options.firstBeat = first->beats[6].beat;
  options.lastBeat = 12;
  const auto plan = std::make_shared<const schedule::ExportSchedule>(edited->plan(options));
  // The feed's times move onto the new plan's, whose first beat is the edit.
  const double edit = first->beats[6].renderTime;
  const double shift = plan->beats.front().renderTime - edit;
  double cut = edit;
  const schedule::BeatPlan& editBeat = plan->beats.front();
  for (std::uint64_t note = editBeat.firstNote; note < editBeat.firstNote + editBeat.noteCount; ++note) {
    cut = std::min(cut, plan->notes[note].start - shift);
  }
  double lastEnd = none;
  double endBeforeEdit = none;
  for (const schedule::ScheduledNote& note : first->notes) {
    if (note.channel != first->conversations[0].channel) continue;
    if (note.start < cut - 0.001) lastEnd = std::max(lastEnd, note.releaseAt + note.releaseLength);
    if (note.start < edit) endBeforeEdit = std::max(endBeforeEdit, note.releaseAt + note.releaseLength);
  }
  ASSERT_GT(lastEnd, edit) << "a note before the edit sounds past it";
  ASSERT_LT(lastEnd, endBeforeEdit) << "the edit beat's notes start before the edit";
  const ReplanResult changed =
      feed.replan(edited->project, plan, {edited->controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
  ASSERT_EQ(changed.replaced, 1u);
  EXPECT_EQ(sink.backups, 1);
  EXPECT_DOUBLE_EQ(feed.backupsNeededUntil(), lastEnd + shift);
  feed.finish(sink);
}

// What the stream cache serves to the notes of the plan's beat on the channel, in note order, and
// the frame of each; empty when some note is not served.
struct ServedNotes {
  std::vector<std::int64_t> firstFrames;
  std::vector<float> samples;
};
ServedNotes servedNotesOf(const synth::StreamCache& streams, const schedule::ExportSchedule& plan, std::uint64_t beat,
                          std::int32_t channel) {
  ServedNotes served;
  const schedule::BeatPlan& at = plan.beats.at(beat);
  for (std::uint64_t n = at.firstNote; n < at.firstNote + at.noteCount; ++n) {
    const schedule::ScheduledNote& note = plan.notes[n];
    if (note.channel != channel) continue;
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(note.sourcePosition * 44100));
    const auto frames = std::max<std::int64_t>(1, static_cast<std::int64_t>((note.releaseAt - note.start) * 44100));
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    synth::StereoSpan span{left.data(), right.data(), static_cast<std::uint64_t>(frames)};
    if (!streams.read(span, note.audioKey, channel, first, frames)) return {};
    served.firstFrames.push_back(first);
    served.samples.insert(served.samples.end(), left.begin(), left.end());
  }
  return served;
}

// Whether the stream cache covers every note on the channel of the plan's beats [from, to), read on
// `readChannel` (the channel itself, which falls back to its backups, or one of the backups).
bool notesCovered(const synth::StreamCache& streams, const schedule::ExportSchedule& plan, std::uint64_t from,
                  std::uint64_t to, std::int32_t channel, std::int32_t readChannel) {
  for (std::uint64_t beat = from; beat < to; ++beat) {
    const schedule::BeatPlan& at = plan.beats.at(beat);
    for (std::uint64_t n = at.firstNote; n < at.firstNote + at.noteCount; ++n) {
      const schedule::ScheduledNote& note = plan.notes[n];
      if (note.channel != channel) continue;
      const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(note.sourcePosition * 44100));
      const auto frames = std::max<std::int64_t>(1, static_cast<std::int64_t>((note.releaseAt - note.start) * 44100));
      if (!streams.covers(note.audioKey, readChannel, first, frames)) return false;
    }
  }
  return true;
}

// The samples of a put block that the served notes read.
std::vector<float> blockSamples(const RecordingSink::Block& block, std::int64_t blockStart, const ServedNotes& notes,
                                std::size_t perNote) {
  std::vector<float> samples;
  for (const std::int64_t first : notes.firstFrames) {
    for (std::size_t i = 0; i < perNote; ++i) {
      const std::int64_t at = first - blockStart + static_cast<std::int64_t>(i);
      const bool inside = at >= 0 && at < static_cast<std::int64_t>(block.left->size());
      samples.push_back(inside ? (*block.left)[static_cast<std::size_t>(at)] : 0.0f);
    }
  }
  return samples;
}

// As many edits as a channel has backups, each on a later beat, before the play has passed the
// first: each replan moves the channel of the conversation it replaces to its backups, and the
// backups that earlier replans filled grow older, none dropped. Every note of each plan before the next edit is served whole,
// those a beat or more before it with the audio of that plan (as a feed of that plan alone serves
// it; the next plan's first blocks reach back into the beat before its edit, and what a newer plan
// holds whole is read first), and those from the last edit on with the newest plan's. With one
// backup a channel, the second replan dropped the first plan's audio, which the play had still to
// hear.
TEST(LiveFeed, ReplansBeforeThePlayPassedTheFirstKeepEachPlansAudioUntilItsEdit) {
  constexpr int kEdits = synth::kBackupLevels;
  Mix mix(1, true, false, 3 * kEdits + 6);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  const std::int32_t channel = first->conversations.at(0).channel;
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead());
  // The play stays on the first plan's first beat, on the feed's clock.
  double play = first->beats.at(0).renderTime;
  const auto fed = [&](LiveFeed& into, CacheSink& to, const schedule::ExportSchedule& plan, double at) {
    const std::uint64_t last = plan.beats.size() - 1;
    into.setPlayhead(last, nowNs(), last);
    return collectUntil(into, to, at, [&] { return into.status(last) == 0; });
  };
  ASSERT_TRUE(fed(feed, sink, *first, play));
  const auto pitched = [&](int pitch) {
    ProjectRecords records = schedule::testing::tracks(1);
    records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
    records.record(model::Table::mixData, "m0")["pitch"] = pitch;
    return schedule::testing::prepare(records);
  };
  const auto controlsOf = [](const schedule::testing::PlannedMix& planned) {
    return std::shared_ptr<const schedule::ControlSource>(planned.controls.get(), [](const schedule::ControlSource*) {});
  };
  // The plans in play order, with the beats each sounds before the next edit, those of them that
  // play its own audio, and what a feed of it alone serves them.
  struct Played {
    std::shared_ptr<const schedule::ExportSchedule> plan;
    std::uint64_t beats = 0;
    std::uint64_t ownBeats = 0;
    std::vector<std::vector<float>> alone;
  };
  const auto playedOf = [&](std::shared_ptr<const schedule::ExportSchedule> plan, bool last,
                            const synth::StreamCache& from) {
    const std::uint64_t beats = last ? plan->beats.size() - 1 : 3;
    Played played{std::move(plan), beats, last ? beats : beats - 1, {}};
    for (std::uint64_t beat = 0; beat < beats; ++beat) {
      played.alone.push_back(servedNotesOf(from, *played.plan, beat, channel).samples);
    }
    return played;
  };
  std::vector<Played> played{playedOf(first, false, streams)};
  const std::vector<float> unedited = servedNotesOf(streams, *first, 3, channel).samples;
  std::vector<std::unique_ptr<schedule::testing::PlannedMix>> projects;
  const double none = -std::numeric_limits<double>::infinity();
  for (int edit = 1; edit <= kEdits; ++edit) {
    SCOPED_TRACE("edit " + std::to_string(edit));
    EXPECT_EQ(feed.backupsFullUntil(), none) << "a backup of the channel is still free";
    const schedule::ExportSchedule& playing = *played.back().plan;
    projects.push_back(pitched(2 * edit));
    const schedule::testing::PlannedMix& project = *projects.back();
    schedule::PlanOptions options;
    options.firstBeat = playing.beats.at(3).beat;
    options.lastBeat = options.firstBeat + 4;
    const auto plan = std::make_shared<const schedule::ExportSchedule>(project.plan(options));
    ASSERT_GE(plan->beats.size(), 4u);
    ASSERT_EQ(feed.replan(project.project, plan, controlsOf(project), sink, false).replaced, 1u);
    play += plan->beats.front().renderTime - playing.beats.at(3).renderTime;
    ASSERT_TRUE(fed(feed, sink, *plan, play));
    synth::StreamCache aloneStreams;
    RecordingSink aloneSink(aloneStreams);
    LiveFeed alone(project.project, plan, controlsOf(project), makeCache(), everythingAhead());
    ASSERT_TRUE(fed(alone, aloneSink, *plan, plan->beats.front().renderTime));
    played.push_back(playedOf(plan, edit == kEdits, aloneStreams));
    alone.finish(aloneSink);
  }
  EXPECT_EQ(sink.backups, kEdits);
  EXPECT_GT(feed.backupsFullUntil(), play) << "the first plan's audio, on the oldest backup, still plays";
  for (std::size_t index = 0; index < played.size(); ++index) {
    const Played& at = played[index];
    for (std::uint64_t beat = 0; beat < at.beats; ++beat) {
      SCOPED_TRACE("plan " + std::to_string(index) + ", beat " + std::to_string(beat));
      ASSERT_FALSE(at.alone[beat].empty());
      const std::vector<float> heard = servedNotesOf(streams, *at.plan, beat, channel).samples;
      EXPECT_FALSE(heard.empty()) << "a note is not served whole";
      if (beat < at.ownBeats) {
        EXPECT_EQ(heard, at.alone[beat]) << "other audio than its plan's";
      }
    }
  }
  EXPECT_NE(played[1].alone[0], unedited) << "the first edit changed nothing";
  feed.finish(sink);
}

// Two edits on the same beat, before the play has passed it: the first keeps the playing stretcher
// (its plan asks the same of it), the second retires it, with none of the beats of the plan it now
// serves before the edit. The beats the first plan still sounds before the edit read what that
// stretcher has yet to put: it is allowed that much, and their notes are served whole. Allowed
// nothing, it put nothing more, and the play waited for those beats for good.
TEST(LiveFeed, ASecondReplanOnTheFirstOnesBeatLetsTheRetiredStretcherPutWhatTheBeatsBeforeItRead) {
  Mix mix(1, true, false, 12);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  const std::int32_t channel = first->conversations.at(0).channel;
  const std::uint64_t edit = 3;
  const std::uint64_t last = first->beats.size() - 1;
  synth::StreamCache streams;
  RecordingSink sink(streams);
  auto gate = std::make_shared<Gate>();
  LiveFeedOptions options = everythingAhead();
  options.poolOptions.onRequest = [gate] { gate->pass(); };
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), options);
  // The play stays on the first beat, on the feed's clock; the stretcher holds what it was sent.
  double play = first->beats.at(0).renderTime;
  feed.setPlayhead(0, nowNs(), last);
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
    feed.collect(sink, play);
    return feed.status(0) == 4;
  }));
  ASSERT_EQ(feed.replan(mix.mix->project, planFrom(mix, first->beats.at(edit).beat), sharedControls(mix), sink, false)
                .kept,
            1u);
  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  records.record(model::Table::mixData, "m0")["pitch"] = 2;
  const auto pitched = schedule::testing::prepare(records);
  schedule::PlanOptions planOptions;
  planOptions.firstBeat = first->beats.at(edit).beat;
  planOptions.lastBeat = 12;
  const auto plan = std::make_shared<const schedule::ExportSchedule>(pitched->plan(planOptions));
  const std::shared_ptr<const schedule::ControlSource> controls(pitched->controls.get(),
                                                                [](const schedule::ControlSource*) {});
  const ReplanResult replanned = feed.replan(pitched->project, plan, controls, sink, false);
  ASSERT_EQ(replanned.retired, 1u);
  ASSERT_EQ(replanned.replaced, 1u);
  play += plan->beats.front().renderTime - first->beats.at(edit).renderTime;
  gate->open();
  // The retired stretcher puts on the channel's newest backup.
  const auto served = [&] {
    return notesCovered(streams, *first, 0, edit, channel, channel + synth::kBackupChannelOffset);
  };
  EXPECT_TRUE(collectUntil(feed, sink, play, served)) << "the beats before the edit wait for good";
  feed.finish(sink);
}

// An edit retires a stretcher that stays on its channel, the new plan playing the track plain, while
// an earlier edit's stretcher plays on from the channel's backup: the play has passed what the first
// one put (none of its notes sound before the edit, on the beat of the earlier edit), so its blocks
// go, but the backup still serves the notes before the earlier edit. Released by resetting its
// channel, which removes the backups with it, it took that audio along, and the play waited for it
// for good.
TEST(LiveFeed, ARetiredStretcherLeftOnItsChannelLetsGoOfItsOwnBlocksAndLeavesTheBackups) {
  Mix mix(1, true, false, 12);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  const std::int32_t channel = first->conversations.at(0).channel;
  const std::uint64_t edit = 3;
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead());
  // The play stays on the first plan's first beat, on the feed's clock.
  double play = first->beats.at(0).renderTime;
  const auto fed = [&](std::uint64_t last) {
    feed.setPlayhead(last, nowNs(), last);
    return collectUntil(feed, sink, play, [&] { return feed.status(last) == 0; });
  };
  // Stretched only up to the edit, so that its blocks hold none of the later plans' notes.
  ASSERT_TRUE(fed(edit - 1));
  const auto edited = [&](int pitch) {
    ProjectRecords records = schedule::testing::tracks(1);
    records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    if (pitch != 0) records.record(model::Table::mixData, "m0")["pitch"] = pitch;
    return schedule::testing::prepare(records);
  };
  const auto controlsOf = [](const schedule::testing::PlannedMix& planned) {
    return std::shared_ptr<const schedule::ControlSource>(planned.controls.get(), [](const schedule::ControlSource*) {});
  };
  // Whether the notes of a plan's beats on the stretcher's channel are served, from it or a backup.
  const auto served = [&](const schedule::ExportSchedule& plan, std::uint64_t from, std::uint64_t to) {
    return notesCovered(streams, plan, from, to, channel, channel);
  };
  ASSERT_FALSE(served(*first, edit + 1, edit + 3)) << "the first plan's stretcher put more than the edit needs";
  schedule::PlanOptions options;
  options.firstBeat = first->beats.at(edit).beat;
  options.lastBeat = 12;
  const auto pitched = edited(2);
  const auto second = std::make_shared<const schedule::ExportSchedule>(pitched->plan(options));
  ASSERT_EQ(feed.replan(pitched->project, second, controlsOf(*pitched), sink, false).replaced, 1u);
  play += second->beats.front().renderTime - first->beats.at(edit).renderTime;
  ASSERT_TRUE(fed(second->beats.size() - 1));
  ASSERT_TRUE(served(*first, 0, edit)) << "the first plan's notes before the edit are served from the backup";
  ASSERT_TRUE(served(*second, 1, 3)) << "the second plan's stretcher put its audio";

  const auto plain = edited(0);
  const auto third = std::make_shared<const schedule::ExportSchedule>(plain->plan(options));
  ASSERT_TRUE(third->conversations.empty());
  ASSERT_EQ(feed.replan(plain->project, third, controlsOf(*plain), sink, false).retired, 1u);
  play += third->beats.front().renderTime - second->beats.front().renderTime;
  ASSERT_TRUE(fed(third->beats.size() - 1));
  EXPECT_TRUE(collectUntil(feed, sink, play, [&] { return !served(*second, 1, 3); }))
      << "the second plan's stretcher keeps its blocks";
  EXPECT_TRUE(served(*first, 0, edit)) << "the first plan's notes before the edit lost their audio";
  feed.finish(sink);
}

// An edit inside a scratch passage changes the scratch: the edited plan has a passage on the same
// source and channel, rendered anew. The play, still before the edit, must go on with the retired
// passage's own audio up to the edit, and take the new passage's from there: putting the new one
// must neither take the old one's blocks away nor lay its audio over the beats before the edit.
TEST(LiveFeed, AReplannedScratchPassageLeavesTheRetiredOneItsAudioUntilTheEdit) {
  Mix mix(1, false, true, 12);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  ASSERT_EQ(first->scratches.size(), 1u);
  const std::uint64_t passage = first->scratches[0].beat;
  const std::int32_t channel = first->scratches[0].channel;
  const std::string key = first->scratches.empty() ? "" : first->clipSources[first->scratches[0].clipSource].audioKey;
  const std::uint64_t last = first->beats.size() - 1;
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead());
  feed.setPlayhead(passage, nowNs(), last);
  const double playing = first->beats.at(passage).renderTime;
  ASSERT_TRUE(collectUntil(feed, sink, playing, [&] { return feed.status(last) == 0; }));
  ASSERT_FALSE(servedNotesOf(streams, *first, passage + 1, channel).samples.empty());
  const RecordingSink::Channel scratchChannel{key, channel};
  ASSERT_EQ(sink.blocks[scratchChannel].size(), 1u);
  const auto [retiredStart, retired] = *sink.blocks[scratchChannel].begin();
  const auto& retiredLeft = retired.left;

  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  records.addTrackEffect("scratch", "m0", 8, 4,
                         nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE", {{"easing", 3}})}));
  const auto edited = schedule::testing::prepare(records);
  schedule::PlanOptions options;
  options.firstBeat = first->beats.at(passage + 2).beat;
  options.lastBeat = 12;
  const auto plan = std::make_shared<const schedule::ExportSchedule>(edited->plan(options));
  ASSERT_EQ(plan->scratches.size(), 1u);
  ASSERT_EQ(plan->scratches[0].channel, channel);
  const std::uint64_t planLast = plan->beats.size() - 1;
  feed.replan(edited->project, plan, {edited->controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
  feed.setPlayhead(0, nowNs(), planLast);
  const auto renewedPut = [&] {
    const auto& blocks = sink.blocks[scratchChannel];
    return !blocks.empty() && blocks.rbegin()->second.left != retiredLeft;
  };
  ASSERT_TRUE(collectUntil(feed, sink, playing, [&] { return feed.status(planLast) == 0 && renewedPut(); }))
      << "the edited passage was never put";
  const auto [newStart, renewed] = *sink.blocks[scratchChannel].rbegin();
  const ServedNotes before = servedNotesOf(streams, *first, passage + 1, channel);
  const ServedNotes after = servedNotesOf(streams, *plan, 0, channel);
  ASSERT_FALSE(before.samples.empty()) << "the retired passage lost its audio before the edit";
  ASSERT_FALSE(after.samples.empty()) << "the edited passage serves nothing from the edit";
  const std::size_t perBefore = before.samples.size() / before.firstFrames.size();
  const std::size_t perAfter = after.samples.size() / after.firstFrames.size();
  EXPECT_EQ(before.samples, blockSamples(retired, retiredStart, before, perBefore))
      << "the beats before the edit play other audio than the retired passage's";
  EXPECT_EQ(after.samples, blockSamples(renewed, newStart, after, perAfter))
      << "the beats from the edit do not play the edited passage";
  EXPECT_NE(blockSamples(retired, retiredStart, after, perAfter), after.samples) << "the edit changed nothing";

  // Once the play has passed both, the channel goes with its backup.
  EXPECT_TRUE(collectUntil(feed, sink, plan->beats.back().renderTime + 3600,
                           [&] { return servedNotesOf(streams, *first, passage + 1, channel).samples.empty(); }));
  feed.finish(sink);
}

// Whether the stream cache serves every plain note of the plan's beat on the audio.
bool servesPlainNotes(const synth::StreamCache& streams, const schedule::ExportSchedule& plan, std::uint64_t beat,
                      const std::string& key) {
  const schedule::BeatPlan& at = plan.beats.at(beat);
  bool any = false;
  for (std::uint64_t n = at.firstNote; n < at.firstNote + at.noteCount; ++n) {
    const schedule::ScheduledNote& note = plan.notes[n];
    if (note.channel != 0 || note.audioKey != key) continue;
    any = true;
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(note.sourcePosition * 44100));
    const auto frames = std::max<std::int64_t>(1, static_cast<std::int64_t>((note.releaseAt - note.start) * 44100));
    if (!streams.covers(key, 0, first, frames)) return false;
  }
  return any;
}

// An edit that removes a track from the plan: the source keeps its registration with the audio
// cache through the replan, so that the play up to the edit still has its audio; once the play has
// passed the edit, its blocks and the cache's windows of it go.
TEST(LiveFeed, AReplanRemovingATrackKeepsItsAudioUntilTheEditAndLetsItGoOnceItPassed) {
  Mix mix(2, false, false, 40);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = std::make_shared<const schedule::ExportSchedule>(mix.schedule);
  const auto indexOf = [](const schedule::ExportSchedule& plan, std::int32_t beat) {
    const auto at = std::find_if(plan.beats.begin(), plan.beats.end(), [&](const auto& b) { return b.beat == beat; });
    return static_cast<std::uint64_t>(at - plan.beats.begin());
  };
  const std::uint64_t before = indexOf(*first, 27);
  const std::uint64_t last = first->beats.size() - 1;
  ASSERT_LT(before, last);
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), makeCache(), everythingAhead());
  feed.setPlayhead(before, nowNs(), last);
  const double playing = first->beats.at(before).renderTime;
  ASSERT_TRUE(collectUntil(feed, sink, playing, [&] { return feed.status(last) == 0; }));
  ASSERT_TRUE(servesPlainNotes(streams, *first, before, "a1"));

  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  const auto edited = schedule::testing::prepare(records);
  schedule::PlanOptions options;
  options.firstBeat = 30;
  options.lastBeat = 31;
  const auto plan = std::make_shared<const schedule::ExportSchedule>(edited->plan(options));
  ASSERT_FALSE(plan->beats.empty());
  feed.replan(edited->project, plan, {edited->controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
  feed.setPlayhead(0, nowNs(), plan->beats.size() - 1);
  ASSERT_TRUE(collectUntil(feed, sink, playing, [&] { return feed.status(plan->beats.size() - 1) == 0; }));
  EXPECT_TRUE(servesPlainNotes(streams, *first, before, "a1")) << "the removed track lost its audio before the edit";

  EXPECT_TRUE(collectUntil(feed, sink, plan->beats.back().renderTime + 3600,
                           [&] { return !servesPlainNotes(streams, *first, before, "a1"); }))
      << "the removed track's blocks stay";
  // What the test's sink kept of it is the last hold on its planes.
  sink.blocks.erase(RecordingSink::Channel{"a1", 0});
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
    feed.collect(sink, plan->beats.back().renderTime + 3600);
    return testing::bookedBytes("live:a1/0", core::memory::Category::liveCache) == 0;
  })) << "the audio cache holds the removed track's windows";
  feed.finish(sink);
}

// Another file renamed into place under a playing track's path (the source added again, its windows
// a new generation), and the plan replanned from an edit beat on, as a version's switch does: the
// new version's windows begin at the one that holds the edit's frames, and the earlier version's
// move to the channel's backup. A note before the edit that reads across the first frame of the new
// version's windows is served whole from the backup, the earlier version's audio, where the channel
// holds only the part from that frame on; the backup windows further on go at once, and the one at
// that frame once the play has passed it.
TEST(LiveFeed, AReadAcrossTheFirstFrameOfASourcesNewVersionIsServedWholeFromTheBackup) {
  Mix mix(1, false);
  auto cache = makeCache();
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const auto first = planFrom(mix, mix.schedule.beats.front().beat);
  const std::uint64_t last = first->beats.size() - 1;
  LiveFeed feed(mix.mix->project, first, sharedControls(mix), cache, everythingAhead());
  feed.setPlayhead(0, nowNs(), last);
  ASSERT_TRUE(collectUntil(feed, sink, first->beats.front().renderTime, [&] { return feed.status(last) == 0; }));
  const std::map<std::int64_t, RecordingSink::Block> earlier = sink.blocks[RecordingSink::Channel{"a0", 0}];
  ASSERT_GE(earlier.size(), 3u);

  const fs::path version = mix.folder.file("version.flac");
  codec::testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=16.5", "-ac", "2",
                          "-c:a", "flac", version.string()});
  fs::rename(version, mix.files[0]);
  cache->addSource("a0", mix.files[0], 44100, mix.mix->project->audio.at("a0").duration - 1.0 / 44100);
  const std::uint64_t edit = 9;
  const auto plan = planFrom(mix, first->beats.at(edit).beat);
  feed.replan(mix.mix->project, plan, sharedControls(mix), sink, false);
  feed.setPlayhead(0, nowNs(), plan->beats.size() - 1);
  const double playing = first->beats.at(edit - 2).renderTime;
  const auto& blocks = sink.blocks[RecordingSink::Channel{"a0", 0}];
  // The first frame of the new version's windows: where the channel holds other planes than the
  // earlier version's.
  const auto newFrom = [&]() -> std::optional<std::int64_t> {
    for (const auto& [start, block] : blocks) {
      const auto found = earlier.find(start);
      if (found == earlier.end() || found->second.left != block.left) return start;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(collectUntil(feed, sink, playing, [&] {
    return sink.backups == 1 && newFrom() && feed.status(plan->beats.size() - 1) == 0;
  })) << "the new version's windows were never put";
  const std::int64_t from = *newFrom();
  const auto edge = earlier.find(from);
  ASSERT_NE(edge, earlier.end());
  ASSERT_NE(edge, earlier.begin()) << "the new version's windows begin at the start";

  // A note before the edit whose frames run across that first frame.
  std::optional<std::pair<std::int64_t, std::int64_t>> across;
  for (std::uint64_t index = 0; index < edit && !across; ++index) {
    const schedule::BeatPlan& beat = first->beats[index];
    for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
      const schedule::ScheduledNote& note = first->notes[n];
      const auto begin = static_cast<std::int64_t>(note.sourcePosition * 44100);
      const auto frames = static_cast<std::int64_t>((note.releaseAt - note.start) * 44100);
      if (note.channel == 0 && begin < from && begin + frames > from) across = {begin, frames};
    }
  }
  ASSERT_TRUE(across) << "no note before the edit reads across frame " << from;
  const auto [begin, frames] = *across;
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  synth::StereoSpan span{left.data(), right.data(), static_cast<std::uint64_t>(frames)};
  ASSERT_TRUE(streams.covers("a0", 0, begin, frames)) << "frames " << begin << " to " << begin + frames;
  ASSERT_TRUE(streams.read(span, "a0", 0, begin, frames));
  std::size_t unlike = 0;
  for (std::int64_t frame = begin; frame < begin + frames; ++frame) {
    const auto window = std::prev(earlier.upper_bound(frame));
    const float expected = (*window->second.left)[static_cast<std::size_t>(frame - window->first)];
    if (left[static_cast<std::size_t>(frame - begin)] != expected) ++unlike;
  }
  EXPECT_EQ(unlike, 0u) << "frames of the read unlike the earlier version's";
  const auto beyond = std::next(edge);
  if (beyond != earlier.end()) {
    EXPECT_FALSE(streams.covers("a0", synth::kBackupChannelOffset, beyond->first, 1))
        << "the backup still holds the earlier version's window at " << beyond->first;
  }

  EXPECT_TRUE(collectUntil(feed, sink, plan->beats.back().renderTime + 3600,
                           [&] { return !streams.covers("a0", synth::kBackupChannelOffset, from, 1); }))
      << "the backup keeps the window at frame " << from << " after the play passed it";
  feed.finish(sink);
}

// The plan from an edit beat on, its stretch lane sending only the requests from a clip beat on.
std::shared_ptr<const schedule::ExportSchedule> planFromSegment(const Mix& mix, std::int32_t firstBeat,
                                                                std::int32_t segment) {
  schedule::ExportSchedule plan = *planFrom(mix, firstBeat);
  auto& requests = plan.conversations.at(0).requests;
  requests.erase(requests.begin(), std::find_if(requests.begin(), requests.end(), [&](const auto& request) {
                   return request.segment >= segment;
                 }));
  return std::make_shared<const schedule::ExportSchedule>(std::move(plan));
}

// A kept conversation reads an earlier plan only through requests not premixed yet: once every
// such request is premixed, that plan goes, and the copies its requests leave serve later replans.
TEST(LiveFeed, AReplannedConversationLetsGoOfAnEarlierPlanOnceNoRequestNeedsIt) {
  Mix mix(1, true, false, 12);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  std::atomic<std::uint64_t> released{0};
  LiveFeedOptions options;
  options.lookaheadSeconds = 0;
  options.onPlanRelease = [&](std::uint64_t count) { released += count; };
  auto first = planFrom(mix, mix.schedule.beats.front().beat);
  const std::weak_ptr<const schedule::ExportSchedule> firstPlan = first;
  const std::int32_t editBeat = first->beats[6].beat;
  const std::string owner =
      "stretch:" + first->conversations[0].audioKey + "/" + std::to_string(first->conversations[0].channel);
  auto feed = std::make_unique<LiveFeed>(mix.mix->project, std::move(first), sharedControls(mix), makeCache(), options);
  EXPECT_GT(testing::bookedBytes(owner, core::memory::Category::plans), 0);

  // Only the first beat is prepared: requests 0 to 3 of the lane.
  feed->setPlayhead(0, nowNs() + 1000000000, 0);
  ASSERT_TRUE(collectUntil(*feed, sink, 0, [&] { return feed->conversationStates()[0].status == 1; }));
  ASSERT_LT(feed->conversationStates()[0].ready, 8u);
  const auto edited = planFromSegment(mix, editBeat, 8);
  EXPECT_EQ(feed->replan(mix.mix->project, edited, sharedControls(mix), sink, false).kept, 1u);
  EXPECT_EQ(released.load(), 3u);  // the plan the feed held; requests 4 to 7 still read it
  // Two calls: the second puts what the collection of the first found.
  feed->collect(sink, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  feed->collect(sink, 0);
  EXPECT_FALSE(firstPlan.expired());

  const std::uint64_t last = edited->beats.size() - 1;
  feed->setPlayhead(last, nowNs() + 1000000000, last);
  ASSERT_TRUE(collectUntil(*feed, sink, 0, [&] { return feed->conversationStates()[0].status == 1; }));
  EXPECT_TRUE(firstPlan.expired());
  EXPECT_EQ(released.load(), 6u);
  EXPECT_GT(feed->conversationStates()[0].ready, 8u);

  // The copies stand in for the plan: the same plan again keeps the conversation, nothing is
  // premixed again, and what was put stays ready.
  const std::uint64_t premixes = feed->stats().premixes;
  EXPECT_EQ(feed->replan(mix.mix->project, planFromSegment(mix, editBeat, 8), sharedControls(mix), sink, false).kept,
            1u);
  feed->setPlayhead(last, nowNs() + 1000000000, last);
  ASSERT_TRUE(collectUntil(*feed, sink, 0, [&] { return feed->status(last) == 0; }));
  EXPECT_EQ(feed->stats().premixes, premixes);
  feed.reset();
  EXPECT_EQ(testing::bookedBytes(owner, core::memory::Category::plans), 0);
}

// Two tracks, the first through a stretcher and joined to the second by a transition; `bpm`: the
// second track's tempo, which the first one's transition follows.
std::unique_ptr<schedule::testing::PlannedMix> joinedTracks(const Mix& files, double bpm) {
  ProjectRecords records = schedule::testing::tracks(2);
  for (int i = 0; i < 2; ++i) {
    records.record(model::Table::audio, "a" + std::to_string(i))["filePath"] = files.files[static_cast<std::size_t>(i)].string();
  }
  records.record(model::Table::mixData, "m0")["pitch"] = 1;
  records.record(model::Table::mixData, "m1")["mixBpm"] = bpm;
  return schedule::testing::prepare(records);
}

// The left samples put on a channel, by frame from 0 (frames no block covered stay 0).
std::vector<float> channelLeft(RecordingSink& sink, const std::string& key, std::int32_t channel) {
  std::vector<float> left;
  for (const auto& [start, block] : sink.blocks[RecordingSink::Channel{key, channel}]) {
    if (!block.left) continue;
    const auto end = static_cast<std::size_t>(start) + block.left->size();
    if (left.size() < end) left.resize(end);
    std::copy(block.left->begin(), block.left->end(), left.begin() + start);
  }
  return left;
}

// A tempo change of the second track changes the first track's lane only from its transition on:
// with keepStretchersBeforeChanges the playing stretcher is kept, and with no further replan it
// goes on through the change and puts what a feed made for the changed plan puts.
TEST(LiveFeed, AReplanKeepsAStretcherWhoseLaneChangesOnlyPastWhatItWasSentAndItServesTheChange) {
  const Mix files(2, false);
  const auto playing = joinedTracks(files, 120);
  const auto edited = joinedTracks(files, 124);
  const auto planOf = [](const schedule::testing::PlannedMix& mix, std::int32_t firstBeat) {
    schedule::PlanOptions options;
    options.firstBeat = firstBeat;
    return std::make_shared<const schedule::ExportSchedule>(mix.plan(options));
  };
  const auto controlsOf = [](const schedule::testing::PlannedMix& mix) {
    return std::shared_ptr<const schedule::ControlSource>(mix.controls.get(), [](const schedule::ControlSource*) {});
  };
  const auto first = planOf(*playing, 0);
  const auto fresh = planOf(*edited, 0);
  ASSERT_FALSE(first->conversations.empty());
  const schedule::ConversationPlan& lane = fresh->conversations[0];
  const std::vector<schedule::StretchSegment>& before = first->conversations[0].segments;
  std::size_t changed = 0;
  while (changed < lane.segments.size() && changed < before.size() && lane.segments[changed] == before[changed]) {
    ++changed;
  }
  ASSERT_LT(changed, lane.segments.size()) << "the edit changes the first track's lane";
  const auto changedFrame = static_cast<std::size_t>(lane.segments[changed].outputStart * lane.sampleRate);

  // What a feed made for the changed plan puts on the first track's channel.
  std::vector<float> expected;
  {
    auto cache = makeCache();
    synth::StreamCache streams;
    RecordingSink sink(streams);
    LiveFeed feed(edited->project, fresh, controlsOf(*edited), cache, LiveFeedOptions{});
    const std::uint64_t last = fresh->beats.size() - 1;
    feed.setPlayhead(last, nowNs(), last);
    ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.status(last) == 0; }));
    expected = channelLeft(sink, lane.audioKey, lane.channel);
    feed.finish(sink);
  }
  ASSERT_GT(expected.size(), changedFrame + 44100);

  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept before a change" : "without");
    auto cache = makeCache();
    synth::StreamCache streams;
    RecordingSink sink(streams);
    LiveFeedOptions options;
    options.keepStretchersBeforeChanges = keep;
    LiveFeed feed(playing->project, first, controlsOf(*playing), cache, options);
    const std::uint64_t last = first->beats.size() - 1;
    feed.setPlayhead(0, nowNs(), last);
    ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.conversationStates()[0].status == 1; }));

    const auto fromBeat2 = planOf(*edited, first->beats[2].beat);
    const ReplanResult replanned = feed.replan(edited->project, fromBeat2, controlsOf(*edited), sink, false);
    if (!keep) {
      EXPECT_EQ(replanned.kept, 0u);
      EXPECT_EQ(replanned.retired, 1u);
      continue;
    }
    EXPECT_EQ(replanned.kept, 1u) << "the playing stretcher";
    EXPECT_EQ(replanned.retired, 0u);

    // No replan follows: the kept stretcher alone serves the lane to its end.
    const std::uint64_t newLast = fromBeat2->beats.size() - 1;
    feed.setPlayhead(newLast, nowNs(), newLast);
    ASSERT_TRUE(collectUntil(feed, sink, 0, [&] { return feed.status(newLast) == 0; }))
        << "the kept stretcher stretched the changed requests";
    const RecordingSink::Channel channel{lane.audioKey, lane.channel};
    EXPECT_EQ(sink.durations[channel], lane.endSeconds)
        << "the channel ends with the changed lane's output";
    const std::vector<float> heard = channelLeft(sink, lane.audioKey, lane.channel);
    ASSERT_GE(heard.size(), expected.size());
    double worst = 0, loudest = 0;
    for (std::size_t frame = 0; frame < expected.size(); ++frame) {
      worst = std::max(worst, static_cast<double>(std::fabs(heard[frame] - expected[frame])));
      loudest = std::max(loudest, static_cast<double>(std::fabs(expected[frame])));
    }
    EXPECT_GT(loudest, 0.1);
    EXPECT_LT(worst, 1e-4) << "before and after the change at frame " << changedFrame;
    feed.finish(sink);
  }
}

// Edits that come while the play runs (a drag sends one after another) each retire the playing
// conversation. Nothing plays a retired conversation once the play has passed what it still sounds
// (a seek plans anew), so it goes then with its plan, however many beats behind the play the feed
// keeps the blocks of its current conversations: the plans alive stay few, edit after edit, and the
// play goes on hearing the newest conversation's audio. What it moved to the channel's backup stays
// there (a read the channel cannot serve yet falls back to it).
TEST(LiveFeed, ConversationsRetiredByEditsGoOnceThePlayHasPassedThem) {
  Mix mix(1, true, false, 30);
  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = mix.files[0].string();
  records.record(model::Table::mixData, "m0")["pitch"] = 2;
  const auto edited = schedule::testing::prepare(records);
  const schedule::testing::PlannedMix* projects[2] = {mix.mix.get(), edited.get()};
  const auto planOf = [](const schedule::testing::PlannedMix& planned, std::int32_t firstBeat) {
    schedule::PlanOptions options;
    options.firstBeat = firstBeat;
    options.lastBeat = 30;
    return std::make_shared<const schedule::ExportSchedule>(planned.plan(options));
  };
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const LiveFeedOptions options = everythingAhead();
  ASSERT_EQ(options.keepBehindBeats, 128);
  auto plan = planOf(*mix.mix, mix.schedule.beats.front().beat);
  const std::int32_t channel = plan->conversations.at(0).channel;
  std::vector<std::weak_ptr<const schedule::ExportSchedule>> plans{plan};
  LiveFeed feed(mix.mix->project, plan, sharedControls(mix), makeCache(), options);
  // Prepares the plan's first beats with the play one beat past its first.
  const auto playOn = [&](const schedule::ExportSchedule& playing) {
    const std::uint64_t last = std::min<std::uint64_t>(3, playing.beats.size() - 1);
    feed.setPlayhead(0, nowNs() + 1000000000, last);
    return collectUntil(feed, sink, playing.beats.at(1).renderTime, [&] { return feed.status(last) == 0; });
  };
  ASSERT_TRUE(playOn(*plan));
  const auto alive = [&] {
    return std::count_if(plans.begin(), plans.end(), [](const auto& held) { return !held.expired(); });
  };
  constexpr int kEdits = 5;
  for (int edit = 1; edit <= kEdits; ++edit) {
    SCOPED_TRACE("edit " + std::to_string(edit));
    const schedule::testing::PlannedMix& project = *projects[edit % 2];
    const std::int32_t editBeat = plan->beats.at(2).beat;
    plan = planOf(project, editBeat);
    ASSERT_GE(plan->beats.size(), 3u);
    plans.push_back(plan);
    const ReplanResult result =
        feed.replan(project.project, plan, {project.controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
    ASSERT_EQ(result.retired, 1u);
    ASSERT_TRUE(playOn(*plan));
    EXPECT_FALSE(servedNotesOf(streams, *plan, 1, channel).samples.empty()) << "the play lost the newest audio";
    // The playing plan, and the one before while its conversation still sounds.
    if (edit >= 2) {
      EXPECT_LE(alive(), 3) << "plans of passed, retired conversations stay";
    }
  }

  // Two edits before the play has passed the first: the second moves the first's conversation onto
  // the channel's backup, in place of the one the first retired there; that one going, once the play
  // has passed it, leaves the backup alone, with the audio heard between the two edits.
  const schedule::testing::PlannedMix& first = *projects[(kEdits + 1) % 2];
  const auto between = planOf(first, plan->beats.at(2).beat);
  ASSERT_GE(between->beats.size(), 5u);
  feed.replan(first.project, between, {first.controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
  feed.setPlayhead(0, nowNs() + 1000000000, 3);
  // The play stays a beat before the edit, on the feed's clock, which is the newest plan's.
  const double beforeFirst =
      between->beats.at(0).renderTime - (plan->beats.at(2).renderTime - plan->beats.at(1).renderTime);
  ASSERT_TRUE(collectUntil(feed, sink, beforeFirst, [&] { return feed.status(3) == 0; }));
  ASSERT_FALSE(servedNotesOf(streams, *between, 1, channel).samples.empty());
  EXPECT_FALSE(servedNotesOf(streams, *plan, 1, channel).samples.empty())
      << "the conversation the first edit retired lost its audio before the edit";
  const schedule::testing::PlannedMix& second = *projects[kEdits % 2];
  const auto after = planOf(second, between->beats.at(3).beat);
  feed.replan(second.project, after, {second.controls.get(), [](const schedule::ControlSource*) {}}, sink, false);
  feed.setPlayhead(0, nowNs() + 1000000000, 1);
  // Halfway through the beat before the second edit.
  const double inBetween =
      after->beats.at(0).renderTime - (between->beats.at(3).renderTime - between->beats.at(2).renderTime) / 2;
  ASSERT_TRUE(collectUntil(feed, sink, inBetween, [&] { return feed.status(1) == 0; }));
  EXPECT_FALSE(servedNotesOf(streams, *between, 2, channel).samples.empty())
      << "the end of the conversation retired first took the audio between the edits";
  feed.finish(sink);
}

// Counts the blocks put on one channel.
std::size_t blocksOn(RecordingSink& sink, const std::string& key, std::int32_t channel) {
  return sink.blocks[RecordingSink::Channel{key, channel}].size();
}

struct HandOverMix {
  HandOverMix() : mix(1, true, false, 12) {
    schedule::PlanOptions options;
    options.lastBeat = 12;
    options.firstStretchChannel = 20;
    next = mix.mix->plan(options);
  }
  std::uint64_t last() const { return mix.schedule.beats.size() - 1; }
  std::unique_ptr<LiveFeed> feed(const schedule::ExportSchedule& plan, double lookahead) const {
    LiveFeedOptions options;
    options.lookaheadSeconds = lookahead;
    options.stretchers = stretchers;
    return std::make_unique<LiveFeed>(*mix.mix->project, plan, *mix.mix->controls, cache, options);
  }
  Mix mix;
  schedule::ExportSchedule next;
  std::shared_ptr<AudioCache> cache = makeCache();
  std::shared_ptr<LiveStretchers> stretchers = makeLiveStretchers();
};

// The new feed's plan puts the same stretcher on another channel.
class LiveFeedHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h.mix.schedule.conversations.size(), 1u);
    ASSERT_NE(oldChannel, newChannel);
  }
  static bool ready(LiveFeed& feed) { return feed.conversationStates()[0].status == 1; }

  // The old feed, ready through beat 2 one second ahead, and a feed of the next plan that borrowed
  // its conversation.
  void lend(RecordingSink& sink, std::unique_ptr<LiveFeed>& old, std::unique_ptr<LiveFeed>& next) const {
    old = h.feed(h.mix.schedule, 1);
    old->setPlayhead(2, nowNs(), h.last());
    ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));
    next = h.feed(h.next, 1000);
    ASSERT_EQ(next->adopt(*old, {}, 0, sink, 100, true).adopted, 1u);
  }

  // The mix with its stretched track pitched otherwise, planned from `beat` (an index of the new
  // feed's plan) through mix beat 12, its stretched channels from `firstStretchChannel` on: a replan
  // to it retires the playing conversation.
  struct Repitched {
    std::unique_ptr<schedule::testing::PlannedMix> mix;
    std::shared_ptr<const schedule::ExportSchedule> plan;
    std::shared_ptr<const schedule::ControlSource> controls() const {
      return {mix->controls.get(), [](const schedule::ControlSource*) {}};
    }
  };
  Repitched repitched(std::size_t beat, std::optional<std::int32_t> firstStretchChannel) const {
    ProjectRecords records = schedule::testing::tracks(1);
    records.record(model::Table::audio, "a0")["filePath"] = h.mix.files[0].string();
    records.record(model::Table::mixData, "m0")["pitch"] = 2;
    Repitched edited{schedule::testing::prepare(records), nullptr};
    schedule::PlanOptions options;
    options.firstBeat = h.next.beats.at(beat).beat;
    options.lastBeat = 12;
    if (firstStretchChannel) options.firstStretchChannel = *firstStretchChannel;
    edited.plan = std::make_shared<const schedule::ExportSchedule>(edited.mix->plan(options));
    return edited;
  }

  HandOverMix h;
  const std::string key = h.mix.schedule.conversations.at(0).audioKey;
  const std::int32_t oldChannel = h.mix.schedule.conversations.at(0).channel;
  const std::int32_t newChannel = h.next.conversations.at(0).channel;
};

// A feed hands nothing to itself.
TEST_F(LiveFeedHandOver, ToItselfNothing) {
  auto feed = h.feed(h.mix.schedule, 1000);
  synth::StreamCache streams;
  RecordingSink sink(streams);
  const LiveFeed::HandOverResult none = feed->adopt(*feed, {}, 0, sink, 100, false);
  EXPECT_EQ(none.continued + none.adopted + none.notHandedOver, 0u);
}

// Everything the new feed needs was put: it continues from the old blocks.
TEST_F(LiveFeedHandOver, ContinuesWhenTheOldBlocksCoverEverything) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  auto old = h.feed(h.mix.schedule, 1000);
  old->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));
  auto next = h.feed(h.next, 1000);
  const LiveFeed::HandOverResult result = next->adopt(*old, {}, 0, sink, 100, false);
  EXPECT_EQ(result.continued, 1u);
  EXPECT_EQ(result.adopted, 0u);
  EXPECT_EQ(blocksOn(sink, key, newChannel), blocksOn(sink, key, oldChannel));
  EXPECT_EQ(next->stats().premixes, 0u);
  next->setPlayhead(h.last(), nowNs(), h.last());
  EXPECT_EQ(next->status(h.last()), 0);
}

// Lend, the old segment's share, then finish the new feed: the conversation is back.
TEST_F(LiveFeedHandOver, LendsThenFinishingGivesItBack) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  auto old = h.feed(h.mix.schedule, 1);
  old->setPlayhead(2, nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));
  const std::size_t oldBlocks = blocksOn(sink, key, oldChannel);
  auto next = h.feed(h.next, 1000);
  EXPECT_FALSE(old->hasLentConversations());
  const double switchSeconds = h.mix.schedule.beats[3].renderTime;
  const LiveFeed::HandOverResult result = next->adopt(*old, {}, switchSeconds, sink, 100, true);
  ASSERT_EQ(result.adopted, 1u);
  EXPECT_TRUE(next->hasLentConversations());
  EXPECT_TRUE(old->hasLentConversations());  // its substitute
  // Ahead requests may still have been premixed before the hand-over held the old feed.
  const std::uint64_t oldPremixes = old->stats().premixes;
  // Blocks put before the lend still read on the old channel.
  const auto& first = *sink.blocks[RecordingSink::Channel{key, oldChannel}].begin();
  EXPECT_TRUE(streams.covers(key, oldChannel, first.first, static_cast<std::int64_t>(first.second.left->size())));
  EXPECT_EQ(blocksOn(sink, key, newChannel), oldBlocks);
  next->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*next, sink, 0, [&] { return ready(*next); }));
  const std::size_t sharedBefore = blocksOn(sink, key, oldChannel);
  EXPECT_GT(blocksOn(sink, key, newChannel), oldBlocks);
  EXPECT_LT(sharedBefore, blocksOn(sink, key, newChannel));  // the old segment gets only its share
  EXPECT_EQ(old->stats().premixes, oldPremixes);              // the substitute never premixes

  next->finish(sink);
  EXPECT_FALSE(next->hasLentConversations());
  EXPECT_FALSE(old->hasLentConversations());
  old->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));  // its replies reach the old feed
  EXPECT_EQ(old->conversationStates()[0].restarts, 0u);
}

// SetSwitchTime(+inf): the lender's channel receives every later block.
TEST_F(LiveFeedHandOver, AnInfiniteSwitchTimeSharesEveryBlock) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  std::unique_ptr<LiveFeed> old, next;
  ASSERT_NO_FATAL_FAILURE(lend(sink, old, next));
  next->setSwitchTime(std::numeric_limits<double>::infinity());
  const std::size_t before = blocksOn(sink, key, oldChannel);
  next->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*next, sink, 0, [&] { return ready(*next); }));
  EXPECT_EQ(blocksOn(sink, key, oldChannel) - before, blocksOn(sink, key, newChannel) - before);
}

// The lender finishes first: no record points at it.
TEST_F(LiveFeedHandOver, ALenderFinishingFirstDropsTheRecords) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  std::unique_ptr<LiveFeed> old, next;
  ASSERT_NO_FATAL_FAILURE(lend(sink, old, next));
  next->setSwitchTime(std::numeric_limits<double>::infinity());
  old->finish(sink);
  EXPECT_FALSE(next->hasLentConversations());
  old.reset();
  const std::size_t before = blocksOn(sink, key, oldChannel);
  next->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*next, sink, 0, [&] { return ready(*next); }));
  EXPECT_EQ(blocksOn(sink, key, oldChannel), before);
  next->finish(sink);
}

// A seek's short plan borrows the playing stretcher; the same plan extended past its horizon keeps
// it on, still lent: nothing is restarted or retired, and finishing gives it back to the lender.
TEST_F(LiveFeedHandOver, AnExtendingReplanKeepsABorrowedConversation) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  auto old = h.feed(h.mix.schedule, 1);
  old->setPlayhead(2, nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));
  schedule::PlanOptions shortOptions;
  shortOptions.lastBeat = 6;
  shortOptions.firstStretchChannel = 20;
  const schedule::ExportSchedule shortPlan = h.mix.mix->plan(shortOptions);
  auto next = h.feed(shortPlan, 1000);
  ASSERT_EQ(next->adopt(*old, {}, 0, sink, 100, true).adopted, 1u);

  const ReplanResult result = next->replan(h.mix.mix->project, std::make_shared<const schedule::ExportSchedule>(h.next),
                                           sharedControls(h.mix), sink, true);
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(result.replaced + result.started + result.retired, 0u);
  EXPECT_TRUE(next->hasLentConversations());
  next->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*next, sink, 0, [&] { return ready(*next); }));
  EXPECT_EQ(next->conversationStates()[0].restarts, 0u);

  next->finish(sink);
  EXPECT_FALSE(old->hasLentConversations());
  old->setPlayhead(h.last(), nowNs(), h.last());
  ASSERT_TRUE(collectUntil(*old, sink, 0, [&] { return ready(*old); }));
  old->finish(sink);
}

// A borrowed conversation that a replan of the borrower retires is not given back; the links go.
TEST_F(LiveFeedHandOver, ABorrowedConversationRetiredByAReplanLetsGoOfItsLender) {
  synth::StreamCache streams;
  RecordingSink sink(streams);
  std::unique_ptr<LiveFeed> old, next;
  ASSERT_NO_FATAL_FAILURE(lend(sink, old, next));

  const Repitched edited = repitched(4, 20);
  const ReplanResult result = next->replan(edited.mix->project, edited.plan, edited.controls(), sink, false);
  EXPECT_EQ(result.retired, 1u);
  next->finish(sink);
  next.reset();
  // The old feed still holds its substitute, no longer linked to a borrower.
  EXPECT_EQ(old->conversationStates()[0].status, 0);
  old->finish(sink);
}

// Either feed of a hand-over may end first, after a replan of either one retired its side of the
// loan (the borrowed conversation, or the substitute left in the lender): the feed that stays neither
// reaches the one that went (under the address sanitizer, a touch of its memory fails the test) nor
// puts blocks on its channel, plays on to its end and ends cleanly itself.
TEST_F(LiveFeedHandOver, EitherFeedEndsFirstAfterAReplanOfEitherOne) {
  enum class Replanned { borrower, lender };
  struct Case {
    const char* name;
    Replanned replanned;
    bool lenderEndsFirst;
    // The lender plays past its retired substitute before the borrower moves the switch time.
    bool lenderPassesTheSubstitute = false;
  };
  const Case cases[] = {
      {"the borrower replanned, the lender ends first", Replanned::borrower, true},
      {"the borrower replanned, the borrower ends first", Replanned::borrower, false},
      {"the lender replanned, the lender ends first", Replanned::lender, true},
      {"the lender replanned, the borrower ends first", Replanned::lender, false},
      {"the lender replanned and played past its substitute, the borrower ends first", Replanned::lender, false,
       true},
  };
  const double infinity = std::numeric_limits<double>::infinity();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    synth::StreamCache streams;
    RecordingSink sink(streams);
    std::unique_ptr<LiveFeed> old, next;
    ASSERT_NO_FATAL_FAILURE(lend(sink, old, next));
    // Every block of the loan is shared with the lender, and the borrower wants all of them: the
    // conversation still has requests to stretch after the replan below.
    next->setSwitchTime(infinity);
    next->setPlayhead(h.last(), nowNs(), h.last());
    LiveFeed& replanned = row.replanned == Replanned::borrower ? *next : *old;
    const Repitched edited = repitched(8, row.replanned == Replanned::borrower ? std::optional<std::int32_t>(20)
                                                                              : std::nullopt);
    ASSERT_EQ(replanned.replan(edited.mix->project, edited.plan, edited.controls(), sink, false).retired, 1u);
    if (row.lenderPassesTheSubstitute) {
      old->collect(sink, 1000);
      old->collect(sink, 1000);
      next->setSwitchTime(h.mix.schedule.beats[4].renderTime);
    }

    std::unique_ptr<LiveFeed>& first = row.lenderEndsFirst ? old : next;
    std::unique_ptr<LiveFeed>& staying = row.lenderEndsFirst ? next : old;
    const std::int32_t goneChannel = row.lenderEndsFirst ? oldChannel : newChannel;
    first->finish(sink);
    first.reset();
    EXPECT_FALSE(staying->hasLentConversations());
    const std::size_t before = blocksOn(sink, key, goneChannel);
    staying->setPlayhead(h.last(), nowNs(), h.last());
    ASSERT_TRUE(collectUntil(*staying, sink, 0, [&] {
      return staying->conversationStates()[0].status <= 1 && !staying->busy();
    }));
    EXPECT_EQ(blocksOn(sink, key, goneChannel), before);
    staying->setSwitchTime(infinity);
    staying->finish(sink);
    staying.reset();
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
