#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/live_feed.h"
#include "engine/render/live_stretchers.h"
#include "engine/render/tests/feed_mix.h"
#include "engine/render/tests/recording_sink.h"

namespace tessaro::audio_engine::render {
namespace {

using testing::Mix;
using testing::RecordingSink;
using testing::stretchDirectly;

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

// Collects until the predicate holds or ten seconds passed.
template <typename Predicate>
bool collectUntil(LiveFeed& feed, CacheSink& sink, double playSeconds, Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    feed.collect(sink, playSeconds);
    if (done()) return true;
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
  std::int64_t covered = 0;
  for (const auto& [start, block] : blocks) {
    covered += static_cast<std::int64_t>(block.left->size());
    for (std::size_t f = 0; f < block.left->size(); ++f) {
      const auto found = direct.find(start + static_cast<std::int64_t>(f));
      ASSERT_NE(found, direct.end()) << "frame " << start + static_cast<std::int64_t>(f);
      ASSERT_EQ((*block.left)[f], found->second) << "frame " << start + static_cast<std::int64_t>(f);
    }
  }
  EXPECT_EQ(covered, static_cast<std::int64_t>(direct.size()));
  EXPECT_GT(feed.stats().sourceBlocks, 0u);

  // finish removes the channels once.
  feed.finish(sink);
  feed.finish(sink);
  EXPECT_EQ((sink.resets[RecordingSink::Channel{plan.audioKey, plan.channel}]), 1);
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
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
      feed.collect(sink, 0);
      return feed.conversationStates()[0].status == 1;
    }));
    EXPECT_EQ(feed.status(0), 0);
    EXPECT_EQ(feed.laneStatuses(), std::vector<std::int32_t>{1});
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
