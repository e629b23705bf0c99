/*
 * Runs SourceFeed over small mixes and compares what reaches the cache with a reference made
 * another way: an ffmpeg decode, requests sent straight to the stretch pool, a scratch rendered on
 * its own, or a second feed. A Mix supplies project, schedule and controls; the feed puts its
 * blocks through a sink into a StreamCache, and the recording sink keeps blocks, durations, rates
 * and resets for the checks. Beats are prepared in ascending order and prepareAll comes last. Two
 * tests hold the stretch workers at a Gate to bring about timeouts and cancelling, and have to
 * open it again before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/premix/premixer.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/render/scratch/scratch_job_render.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/render/offline/source_feed.h"
#include "engine/render/tests/feed_mix.h"
#include "engine/schedule/schedule_planner.h"
#include "engine/render/tests/recording_sink.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/stretch/conversations/conversation_pool.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using timeline::fixtures::ProjectRecords;
using testing::Mix;
using testing::RecordingSink;
using testing::stretchDirectly;

// Holds every stretch request on its worker thread while closed.
class Gate {
 public:
  // Only requests that reach pass() afterwards are held; one that has already gone through is not
  // called back. The tests therefore close the gate before the feed exists.
  void close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so a woken worker does not run straight into a mutex
    // still held here. All waiters are woken because several workers may be held at once.
    changed_.notify_all();
  }
  // Called on the stretch worker. The predicate is tested before the first sleep and after each
  // wake-up, so a call on an open gate returns at once and a spurious wake-up goes back to
  // waiting.
  void pass() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

// Conversation 0 of the mix, every request sent in order to one pool conversation, its input
// premixed from the whole decoded file.
std::map<std::int64_t, float> stretchWholeFile(const Mix& mix) {
  const schedule::ConversationPlan& plan = mix.schedule.conversations[0];
  SourceInputs inputs(*mix.mix->project, mix.schedule, "", 0, {});
  // Decoding as a stream is switched off so that the premix comes from the finished decode. A feed
  // compared exactly with this result has to set streamDecode to false as well.
  inputs.setStreamDecoding(false);
  inputs.load({plan.audioKey}, {{0, 0, plan.requests.size()}}, {});
  return stretchDirectly(mix, 0, inputs, true);
}

// The whole export loop: every beat prepared in order, then everything.
void prepareEveryBeat(SourceFeed& feed, const schedule::ExportSchedule& schedule, CacheSink& sink,
                      const std::function<void(std::uint64_t)>& afterBeat = {}) {
  for (std::uint64_t beat = 0; beat < schedule.beats.size(); ++beat) {
    feed.prepareThrough(beat, &sink);
    // The callback runs before the next beat is prepared, while the blocks of this beat should
    // still be cached; a check after the loop could find them already let go of. An empty
    // std::function tests false and is skipped, as calling it would throw.
    if (afterBeat) afterBeat(beat);
  }
  feed.prepareAll(&sink);
}

// The mix has no conversations, so all its notes read channel 0, the plain source. The test first
// asks after each beat whether the notes starting there are covered, then compares the recorded
// blocks with the files themselves.
TEST(SourceFeed, PlainSourcesReachTheCacheAsTheFileDecodesAndEveryNoteFindsItsFrames) {
  Mix mix(2, false);
  ASSERT_FALSE(mix.schedule.beats.empty());
  ASSERT_TRUE(mix.schedule.conversations.empty());
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.feedOptions());
  std::uint64_t uncovered = 0;
  prepareEveryBeat(feed, mix.schedule, sink, [&](std::uint64_t beat) {
    const schedule::BeatPlan& plan = mix.schedule.beats[beat];
    for (std::uint64_t n = plan.firstNote; n < plan.firstNote + plan.noteCount; ++n) {
      const schedule::ScheduledNote& note = mix.schedule.notes[n];
      // Seconds become frames at 44100 Hz, cut towards zero: a note at source position 0.5 s that
      // sounds for 0.25 s needs 11025 frames from frame 22050 on.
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
      // Every 97th frame is compared, which keeps the test short yet reaches into all the blocks.
      // The reference is interleaved stereo, so frame 10 of a block starting at 1000 is found at
      // 2020 on the left and 2021 on the right.
      for (std::size_t f = 0; f < block.left->size(); f += 97) {
        const std::size_t at = static_cast<std::size_t>(start) + f;
        ASSERT_LT(2 * at + 1, reference.size());
        ASSERT_EQ((*block.left)[f], reference[2 * at]) << key << " frame " << at;
        ASSERT_EQ((*block.right)[f], reference[2 * at + 1]) << key << " frame " << at;
        ++compared;
      }
    }
    // Guards against a loop that passes because it compared next to nothing. In long blocks, more
    // than 1000 samples 97 frames apart stand for over two seconds of audio.
    EXPECT_GT(compared, 1000);
    // The extra parentheses are needed: the preprocessor does not group by braces, so the comma in
    // Channel{key, 0} would otherwise split the macro's arguments.
    EXPECT_NEAR((sink.durations[RecordingSink::Channel{key, 0}]), 16.0, 0.5);
  }
}

// A source whose file is at another rate is decoded at 44100 Hz: the cache learns that rate before
// the synth reads it, so that the frames of every channel, plain and stretched, are read at it and
// the notes find theirs.
TEST(SourceFeed, TheCacheReadsEverySourceAtTheRateItIsDecodedAt) {
  for (const int rate : {22050, 48000, 96000}) {
    for (const bool pitch : {false, true}) {
      const std::string row = std::to_string(rate) + (pitch ? " stretched" : " plain");
      Mix mix(1, pitch, false, 12, rate);
      synth::StreamCache cache;
      RecordingSink sink(cache);
      SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.feedOptions());
      std::uint64_t uncovered = 0;
      prepareEveryBeat(feed, mix.schedule, sink, [&](std::uint64_t beat) {
        const schedule::BeatPlan& plan = mix.schedule.beats[beat];
        for (std::uint64_t n = plan.firstNote; n < plan.firstNote + plan.noteCount; ++n) {
          const schedule::ScheduledNote& note = mix.schedule.notes[n];
          // The rate is asked of the cache, not assumed, and only once the beat is prepared. Were
          // the cache still at 48000 for this source, a note at 1 s would look for frame 48000
          // where the decoded audio has it at 44100.
          const double read = cache.sampleRate(note.audioKey);
          const auto first = static_cast<std::int64_t>(note.sourcePosition * read);
          const auto frames = static_cast<std::int64_t>((note.releaseAt - note.start) * read);
          if (!cache.covers(note.audioKey, note.channel, first, frames)) ++uncovered;
        }
      });
      EXPECT_EQ(sink.rates["a0"], 44100) << row;
      EXPECT_EQ(cache.sampleRate("a0"), 44100) << row;
      EXPECT_EQ(uncovered, 0u) << row;
      if (pitch) {
        const schedule::ConversationPlan& plan = mix.schedule.conversations.at(0);
        EXPECT_FALSE((sink.blocks[RecordingSink::Channel{"a0", plan.channel}]).empty()) << row;
        // Stretched output has no counterpart in an ffmpeg decode, so these rows end with the
        // rate, the coverage and the presence of blocks.
        continue;
      }
      EXPECT_TRUE(feed.diagnostics().empty()) << row << ": " << feed.diagnostics().front();
      // The plain blocks hold the file's frames as ffmpeg converts them to 44100 Hz.
      const std::vector<float> reference = codec::testing::ffmpegDecode(mix.files[0], 44100);
      const auto& blocks = sink.blocks[RecordingSink::Channel{"a0", 0}];
      ASSERT_FALSE(blocks.empty()) << row;
      for (const auto& [start, block] : blocks) {
        ASSERT_TRUE(block.left && block.right) << row;
        for (std::size_t f = 0; f < block.left->size(); f += 997) {
          const std::size_t at = static_cast<std::size_t>(start) + f;
          ASSERT_LT(2 * at + 1, reference.size()) << row;
          // A small tolerance replaces the exact comparison of the unconverted sources, since
          // these samples have gone through a rate conversion.
          ASSERT_NEAR((*block.left)[f], reference[2 * at], 1e-4) << row << " frame " << at;
        }
      }
    }
  }
}

// The feed may send its requests in any number of rounds, but the stretched samples must be those
// of one uninterrupted run. Both sides therefore use the same conversation and the same kind of
// decode.
TEST(SourceFeed, StretchedOutputEqualsTheSameRequestsSentToThePoolDirectly) {
  Mix mix(1, true);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const schedule::ConversationPlan& plan = mix.schedule.conversations[0];
  synth::StreamCache cache;
  RecordingSink sink(cache);
  FeedOptions options = mix.feedOptions();
  // Matches stretchWholeFile, which also premixes from the complete decode; the comparison below
  // allows no difference.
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

  const std::map<std::int64_t, float> direct = stretchWholeFile(mix);
  const auto& blocks = sink.blocks[{plan.audioKey, plan.channel}];
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(testing::differenceFrom(blocks, direct), "");
  EXPECT_GT(direct.size(), 44100u);
  // Put blocks are booked as stream cache memory of their stretcher, none left pending.
  const std::string owner = "stretch:" + plan.audioKey + "/" + std::to_string(plan.channel);
  EXPECT_EQ(testing::bookedBytes(owner, core::memory::Category::streamCache), testing::heldBytes(blocks));
  EXPECT_EQ(testing::bookedBytes(owner, core::memory::Category::stretchPending), 0);
}

// A detailed recording with a beat window: the conversation's trace name shows the clip and notes
// the schedule's name of it, every request's reply flow goes on as a block flow that ends when its
// output is put, and only requests the window's beats need record taps.
TEST(SourceFeed, ATracedExportLabelsItsConversationAndFollowsEachRequestIntoTheCache) {
  Mix mix(1, true);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const schedule::ConversationPlan& plan = mix.schedule.conversations[0];
  synth::StreamCache cache;
  RecordingSink sink(cache);
  FeedOptions options = mix.feedOptions();
  options.streamDecode = false;
  TempFolder taps;
  core::trace::start({core::trace::Mode::traceWithTaps, core::trace::BeatWindow{4, 6}, taps.path()});
  {
    // The feed lives in its own scope, so that its destructor has run before the trace stops and
    // whatever it records until then is part of the trace.
    SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
    prepareEveryBeat(feed, mix.schedule, sink);
  }
  core::trace::stop();
  std::map<std::string, std::multiset<std::uint64_t>> flows;
  std::size_t requests = 0;
  std::size_t tapped = 0;
  // Flow starts and ends are gathered by name with their ids. Multisets keep repeated ids, so a
  // flow that ended twice would differ from one that started once.
  core::trace::visit({},
                     [&](const core::trace::EventView& event) {
                       const std::string name(event.name);
                       if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::FlowStart)) {
                         flows["start " + name].insert(event.flowId);
                       } else if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::FlowEnd)) {
                         flows["end " + name].insert(event.flowId);
                       } else if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Complete) &&
                                  name == "stretch request") {
                         ++requests;
                         // A request counts as tapped when its arguments hold a "clip" key.
                         if (event.args.find("\"clip\"") != std::string_view::npos) ++tapped;
                       }
                     },
                     true);
  core::trace::discard();
  EXPECT_EQ(flows["start stretch reply"].size(), plan.requests.size());
  EXPECT_EQ(flows["end stretch reply"], flows["start stretch reply"]);
  EXPECT_EQ(flows["start stretch block"], flows["start stretch reply"]);
  EXPECT_EQ(flows["end stretch block"], flows["start stretch reply"]);
  EXPECT_EQ(requests, plan.requests.size());
  EXPECT_GT(tapped, 0u);
  // Both bounds matter: none tapped would mean the window of beats 4 to 6 matched nothing, all
  // tapped that it left nothing out.
  EXPECT_LT(tapped, requests);
  const model::Audio& audio = mix.mix->project->audio.at(plan.audioKey);
  // Read after discard(), so labels and notes have to outlast the recorded events. A source
  // without a name is labelled with its audio key.
  EXPECT_EQ(core::trace::keyLabel("conversation 0"), audio.name.empty() ? plan.audioKey : audio.name);
  EXPECT_EQ(core::trace::keyNotes("conversation 0"), "conversation:0");
}

// The closed gate keeps every reply back, so each wait can end only by its timeout. The export has
// to go on regardless, with the gaps counted and nothing put for the stretched channel.
TEST(SourceFeed, AStretcherThatStopsReplyingIsGivenUpWithDiagnosticsAndCountedMisses) {
  Mix mix(1, true);
  ASSERT_EQ(mix.schedule.conversations.size(), 1u);
  const std::string key = mix.schedule.conversations[0].audioKey;
  synth::StreamCache cache;
  RecordingSink sink(cache);
  auto gate = std::make_shared<Gate>();
  gate->close();
  FeedOptions options = mix.feedOptions();
  options.replyTimeoutSeconds = 0.05;
  // The hook holds the gate by shared pointer, so the gate lives as long as any copy of the hook
  // does, even if a worker is late.
  options.onStretchRequest = [gate] { gate->pass(); };
  {
    SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
    prepareEveryBeat(feed, mix.schedule, sink);
    const FeedStats& stats = feed.stats();
    EXPECT_GT(stats.givenUpRequests, 0u);
    EXPECT_GT(stats.coverageMisses, 10u);
    EXPECT_EQ(stats.blocksPut, 0u);
    const std::vector<std::string> diagnostics = feed.diagnostics();
    // Each wait that gives up reports it; the list keeps the text once.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), "stretcher for " + key + " stopped replying"), 1);
    const auto misses = std::count_if(diagnostics.begin(), diagnostics.end(), [](const std::string& line) {
      return line.find("reads stretched output that is not in the cache") != std::string::npos;
    });
    // The counter goes on past ten, as checked above, while the list of diagnostics stops at ten
    // of these lines.
    EXPECT_EQ(misses, 10);
    // Given-up requests are not waited for again.
    const auto started = std::chrono::steady_clock::now();
    feed.prepareAll(&sink);
    // The limit is three reply timeouts of 50 ms; waiting for many given-up requests again, one
    // after another, would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    // Nothing else opens this gate. It has to happen before the scope ends and the feed is
    // destroyed, or a held worker would stay in pass() for good.
    gate->open();
  }
}

TEST(SourceFeed, ACancelCheckEndsAWaitAtOnceWithoutPutting) {
  Mix mix(1, true);
  synth::StreamCache cache;
  RecordingSink sink(cache);
  auto gate = std::make_shared<Gate>();
  gate->close();
  // Written by the canceller thread and read through the feed's hook, hence atomic. The hook
  // captures it by reference, so it is declared before the feed and outlives it.
  std::atomic<bool> cancelled{false};
  FeedOptions options = mix.feedOptions();
  options.cancelled = [&] { return cancelled.load(); };
  options.onStretchRequest = [gate] { gate->pass(); };
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, options);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled = true;
  });
  // Blocks here on replies the gate holds back until the flag is set about 100 ms later. The flag
  // is the way out being tested, so no request may count as given up.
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
  SourceFeed feed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.feedOptions());
  const ScratchJob job = planScratch(mix.schedule, 0, *mix.mix->controls);
  ASSERT_TRUE(job.planned);
  // Not before its beat comes within six beats.
  feed.prepareThrough(0, &sink);
  // A scratch that lies within the first six beats may be rendered already, so the count is
  // checked only for a later one.
  if (mix.schedule.scratches[0].beat >= 6) {
    EXPECT_EQ(feed.stats().scratchesRendered, 0u);
  }
  prepareEveryBeat(feed, mix.schedule, sink);
  // Beat 0 is prepared twice in this test, and the equality also shows that no scratch is rendered
  // a second time for it.
  EXPECT_EQ(feed.stats().scratchesRendered, mix.schedule.scratches.size());

  SourceInputs inputs(*mix.mix->project, mix.schedule, "", 0, {{}});
  inputs.setStreamDecoding(false);
  inputs.load({job.sourceKey}, {}, {});
  // The expected audio comes from the same job but through inputs of its own, loaded with the one
  // source. The planes are then compared sample by sample, without tolerance.
  const std::optional<ScratchRender> expected = renderScratchJob(job, inputs);
  ASSERT_TRUE(expected);
  const auto& blocks = sink.blocks[{job.sourceKey, job.channel}];
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks.begin()->first, expected->firstFrame);
  EXPECT_EQ(*blocks.begin()->second.left, *expected->left);
  EXPECT_EQ(*blocks.begin()->second.right, *expected->right);
  // The channel's duration is the end of its block: a first frame of 44100 with 22050 frames gives
  // 1.5 s.
  EXPECT_DOUBLE_EQ((sink.durations[RecordingSink::Channel{job.sourceKey, job.channel}]),
                   static_cast<double>(expected->firstFrame + static_cast<std::int64_t>(expected->left->size())) / 44100.0);
  // The channel is cleared before the put, and removed once its notes are long past.
  EXPECT_GE((sink.resets[RecordingSink::Channel{job.sourceKey, job.channel}]), 1);
}

// The export's road with its parts ended in the other order: the cache, given the feed's discards
// through its sink, is destroyed after the feed and after the sink. What it lets go of then still
// goes to the feed's discard thread, which lives as long as the cache holds it.
TEST(SourceFeed, ACacheThatOutlivesItsFeedStillFreesWhatItLetsGoOfOnTheDiscardThread) {
  Mix mix(2, true, false, 16);
  ASSERT_GT(mix.schedule.beats.size(), 8u);
  std::mutex mutex;
  std::vector<std::thread::id> freedOn;
  const auto tracedPlane = [&] {
    // The deleter notes the thread on which the last reference goes, which is how the test learns
    // where a plane was freed. It takes the mutex because that thread need not be the test's.
    return StreamCacheSink::SharedPlane(new std::vector<float>(4096, 0.25f), [&](const std::vector<float>* plane) {
      std::lock_guard guard(mutex);
      freedOn.push_back(std::this_thread::get_id());
      delete plane;
    });
  };
  auto cache = std::make_unique<synth::StreamCache>();
  {
    auto sink = std::make_unique<StreamCacheSink>(*cache);
    auto feed = std::make_unique<SourceFeed>(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.feedOptions());
    // Part way: the cache holds blocks of both kinds of source when the feed ends.
    for (std::uint64_t beat = 0; beat < mix.schedule.beats.size() / 2; ++beat) feed->prepareThrough(beat, sink.get());
    EXPECT_GT(feed->stats().blocksPut, 0u);
    sink->putShared("traced", 0, 0, 4096, tracedPlane(), tracedPlane());
    feed.reset();
    // Released after the feed's end: the planes go to the discards at once.
    sink->putShared("traced", 1, 0, 4096, tracedPlane(), tracedPlane());
    // Frame 4096 is the end of the block just put, so the whole block is released and its two
    // planes lose their last owner in the cache.
    sink->releaseBlocks("traced", 1, 4096);
    sink.reset();
  }
  // The two planes on channel 0 are still held by the cache here, with feed and sink both gone.
  cache->clearChannel(0);
  cache.reset();
  std::lock_guard guard(mutex);
  // Two planes from each channel. They are counted without any further wait, so the discard thread
  // must have finished by the time the cache's destructor returns.
  ASSERT_EQ(freedOn.size(), 4u);
  for (const std::thread::id id : freedOn) EXPECT_NE(id, std::this_thread::get_id());
}

// The schedule is empty except for its options, while the project still has a stretched source.
// Asking for beats that do not exist must neither fail nor send a request.
TEST(SourceFeed, AScheduleWithoutBeatsPreparesNothing) {
  Mix mix(1, true);
  schedule::ExportSchedule empty;
  empty.options = mix.schedule.options;
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, empty, *mix.mix->controls, mix.feedOptions());
  feed.prepareThrough(0, &sink);
  feed.prepareFlush(3, &sink);
  feed.prepareAll(&sink);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(feed.stats().requestsSent, 0u);
}

// The frames each stretched and scratch channel received, whatever the blocks they came in.
std::map<RecordingSink::Channel, std::map<std::int64_t, float>> heardFrames(const RecordingSink& sink) {
  std::map<RecordingSink::Channel, std::map<std::int64_t, float>> frames;
  for (const auto& [channel, blocks] : sink.blocks) {
    // Channel 0 holds the plain source and is left out of the comparison.
    if (channel.second == 0) continue;
    for (const auto& [start, block] : blocks) {
      if (!block.left) continue;
      // Frames are keyed by absolute position, so blocks of 100 frames at 0 and 50 at 100 give the
      // same map as one block of 150 at 0. Only the left plane is taken.
      for (std::size_t f = 0; f < block.left->size(); ++f) frames[channel][start + static_cast<std::int64_t>(f)] = (*block.left)[f];
    }
  }
  return frames;
}

// Two feeds work on the same mix: one sees the complete schedule, the other a planner's moving
// window of it. Stretched and scratch frames, resets, diagnostics and the counters compared must
// agree.
TEST(SourceFeed, TakingInTheBeatsAsTheyArePlannedPutsWhatTheWholeSchedulePuts) {
  Mix mix(3, true, true);
  ASSERT_FALSE(mix.schedule.conversations.empty());
  ASSERT_FALSE(mix.schedule.scratches.empty());
  synth::StreamCache wholeCache;
  RecordingSink whole(wholeCache);
  SourceFeed wholeFeed(*mix.mix->project, mix.schedule, *mix.mix->controls, mix.feedOptions());
  prepareEveryBeat(wholeFeed, mix.schedule, whole);

  // Sixteen beats ahead at most, those passed let go of.
  schedule::SchedulePlanner planner(*mix.mix->project, mix.mix->settled, *mix.mix->controls, {});
  FeedSurvey survey;
  // A first pass over the whole plan shows the feed every note in advance, since later it sees
  // only a window. The beat just planned is the last one, hence the index plannedBeats() - 1.
  ASSERT_TRUE(planner.survey({}, [&](const schedule::BeatPlan& beat) {
    const schedule::ExportSchedule& planned = planner.schedule();
    for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
      survey.addNote(planned, planned.plannedBeats() - 1, planned.note(n));
    }
  }));
  ASSERT_TRUE(planner.planUntil(16, {}));
  synth::StreamCache cache;
  RecordingSink sink(cache);
  SourceFeed feed(*mix.mix->project, planner.schedule(), *mix.mix->controls, mix.feedOptions(), std::move(survey));
  std::size_t mostHeld = 0;
  for (std::uint64_t beat = 0; beat < mix.schedule.beats.size(); ++beat) {
    // Planning resumes when fewer than eight beats lie ahead. With 16 planned, that is first so at
    // beat 9 (16 < 17), and planning then goes on to 25.
    if (planner.schedule().plannedBeats() < beat + 8) {
      ASSERT_TRUE(planner.planUntil(beat + 16, {}));
      feed.takeInPlanned();
      // The order matters: the feed takes in the new beats before old ones are dropped, and the
      // smaller of the two numbers keeps any beat the feed has still to read.
      planner.release(std::min(beat, feed.firstBeatRead()));
    }
    mostHeld = std::max(mostHeld, planner.schedule().beats.size());
    feed.prepareThrough(beat, &sink);
  }
  feed.prepareAll(&sink);
  // Shows that the window really moved: without the releases, the beats held would grow with the
  // length of the mix.
  EXPECT_LE(mostHeld, 17u);

  EXPECT_EQ(heardFrames(sink), heardFrames(whole));
  const FeedStats& stats = feed.stats();
  const FeedStats& wholeStats = wholeFeed.stats();
  EXPECT_EQ(stats.requestsSent, wholeStats.requestsSent);
  EXPECT_EQ(stats.scratchesRendered, wholeStats.scratchesRendered);
  EXPECT_EQ(stats.coverageMisses, 0u);
  EXPECT_EQ(wholeStats.coverageMisses, 0u);
  EXPECT_EQ(sink.resets, whole.resets) << "channels are let go of alike";
  EXPECT_EQ(feed.diagnostics(), wholeFeed.diagnostics());
}

}  // namespace
}  // namespace tessaro::audio_engine::render
