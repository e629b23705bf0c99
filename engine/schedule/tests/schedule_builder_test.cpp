/*
 * Builds whole export schedules from small made-up projects and checks the beats, notes, clip
 * sources and stretch conversations that come out. A test makes records, settles them with
 * `prepare`, and calls `plan` on the result, so a case differs from its neighbours in its records
 * or its `PlanOptions`. Beats hold no notes themselves: they name a range in the schedule's shared
 * note list, and many checks walk that range. The later tests hand one `PlanCache` to several
 * plans in a row, where the order of the calls decides what is a hit, a miss or an eviction.
 */
#include "engine/schedule/schedule_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>
#include <stdexcept>

#include "engine/model/store/table.h"
#include "engine/schedule/stretch/plan_cache.h"
#include "engine/schedule/stretch/plan_cache_state.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace schedule = tessaro::audio_engine::schedule;
namespace model = tessaro::audio_engine::model;
namespace fixtures = schedule::testing::fixtures;
using schedule::testing::json;

namespace {

TEST(ExportScheduleBuild, BeatsFromTheFirstToTheLast) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(2));
  schedule::PlanOptions options;
  options.firstBeat = 4;
  options.lastBeat = 9;
  const schedule::ExportSchedule plan = mix->plan(options);
  // Both ends of the range are planned: beats 4 to 9 make six.
  ASSERT_EQ(plan.beats.size(), 6u);
  for (std::size_t i = 0; i < plan.beats.size(); ++i) {
    const schedule::BeatPlan& beat = plan.beats[i];
    EXPECT_EQ(beat.beat, 4 + static_cast<std::int32_t>(i));
    ASSERT_GE(beat.laneSteps.size(), 2u);
    EXPECT_EQ(beat.laneSteps.front().lane, 17);
    EXPECT_EQ(beat.laneSteps.back().lane, 13);
    // The note ranges follow each other without gap or overlap: a beat's range ends where the next
    // one begins, and the last ends with the note list. A note added or dropped without moving the
    // later `firstNote` values breaks this.
    EXPECT_EQ(beat.firstNote + beat.noteCount, i + 1 < plan.beats.size() ? plan.beats[i + 1].firstNote : plan.notes.size());
    for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
      // Notes start 12 ms before their slice.
      EXPECT_LE(plan.notes[n].start, beat.renderTime + beat.finalBeatSeconds);
      // The 1e-9 is slack for rounding, so that a note exactly 12 ms early still passes.
      EXPECT_GE(plan.notes[n].start, beat.renderTime - 0.012 - 1e-9);
    }
  }
  // Compared exactly, so the render time has to come from this very sum and not from a separately
  // rounded one.
  EXPECT_EQ(plan.beats[0].renderTime, plan.beats[0].mixTime + plan.timeOffset);
  EXPECT_EQ(plan.blockSeconds, 2048.0 / 44100.0);
  EXPECT_EQ(plan.mix, mix->settled.mix);
}

TEST(ExportScheduleBuild, WithABlockGridDelayEveryFirstBeatRendersItsBlocksAtTheSameMixTimes) {
  // At 123 bpm no beat starts on a block, nor on a frame.
  fixtures::ProjectRecords records;
  fixtures::AudioShape audio;
  audio.bpm = 123;
  audio.beats = 32;
  records.addAudio("a0", audio)["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");
  const auto mix = schedule::testing::prepare(records);
  const double block = 2048.0 / 44100.0;
  const double delay = 1024.0 / 44100.0;
  std::vector<double> offsets;
  // Even, odd and neighbouring first beats, so that the grid has to hold from quite different
  // places in the mix.
  for (const std::int32_t first : {0, 1, 2, 5, 6, 11}) {
    schedule::PlanOptions options;
    options.firstBeat = first;
    options.lastBeat = first + 2;
    // Taken while `options` has no grid delay yet. The same object gets the delay on the next
    // line, so swapping the two would compare the delayed offset with itself.
    const double lead = mix->plan(options).timeOffset;
    options.blockGridDelay = delay;
    const schedule::ExportSchedule plan = mix->plan(options);
    // Put off by less than a block, to where the delayed blocks begin at mix time 0.
    EXPECT_GE(plan.timeOffset, lead) << "first beat " << first;
    EXPECT_LT(plan.timeOffset, lead + block) << "first beat " << first;
    // The offset plus the delay must be a whole number of blocks. The delay is half a block here,
    // so an offset of 1024 frames gives (1024 + 1024) / 2048 = 1, and one of 3072 frames gives 2.
    const double blocks = (plan.timeOffset + delay) / block;
    EXPECT_NEAR(blocks, std::round(blocks), 1e-9) << "first beat " << first;
    ASSERT_FALSE(plan.beats.empty());
    EXPECT_EQ(plan.beats.front().renderTime, plan.beats.front().mixTime + plan.timeOffset);
    offsets.push_back(plan.timeOffset);
  }
  // Without the delay, schedules of different first beats put their blocks at other mix times.
  schedule::PlanOptions plain;
  plain.firstBeat = 2;
  plain.lastBeat = 4;
  const double plainBlocks = (mix->plan(plain).timeOffset + delay) / block;
  // Shows that the whole numbers above come from the option: the plain offset for first beat 2
  // misses a block edge by more than a thousandth of a block.
  EXPECT_GT(std::fabs(plainBlocks - std::round(plainBlocks)), 1e-3);
  for (const double offset : offsets) {
    // Offsets may differ between first beats, but by whole blocks, which is what puts the blocks
    // at the same mix times.
    const double apart = (offset - offsets.front()) / block;
    EXPECT_NEAR(apart, std::round(apart), 1e-9) << offset;
  }
}

TEST(ExportScheduleBuild, NothingToPlan) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(1));
  schedule::PlanOptions beyond;
  // Far behind the end of a 32-beat track. Such a start is no error: the schedule comes back
  // without beats or notes, and `lastNoteEnd` stays 0.
  beyond.firstBeat = 100000;
  const schedule::ExportSchedule empty = mix->plan(beyond);
  EXPECT_TRUE(empty.beats.empty());
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(empty.lastNoteEnd, 0);
  // With no notes to wait for, rendering ends at the mix's end rounded up to a full block. At 2048
  // frames per block and 44100 Hz, an end at 16 s would be 344.53 blocks and so become 345.
  EXPECT_EQ(empty.renderEnd(0, 0), std::ceil(empty.mixEndSeconds / empty.blockSeconds) * empty.blockSeconds);
  schedule::PlanOptions reversed;
  reversed.firstBeat = 8;
  reversed.lastBeat = 3;
  // A last beat before the first gives an empty plan too, and does not throw.
  EXPECT_TRUE(mix->plan(reversed).beats.empty());
}

TEST(ExportScheduleBuild, StretchedChannelsMustStayBelowTheBackups) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(2, true));
  // Plans with the given first stretch channel and returns the message of the refusal, or an empty
  // string when the plan is accepted. An exception of another type is not caught here and fails
  // the test.
  const auto failure = [&](std::int32_t first) -> std::string {
    schedule::PlanOptions options;
    options.firstStretchChannel = first;
    options.lastBeat = 2;
    try {
      mix->plan(options);
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return {};
  };
  EXPECT_EQ(failure(15), "stretched channels from 15 reach the stream cache's backup channels");
  // The second clip of the audio takes 999999 + 1.
  EXPECT_EQ(failure(999999), "stretched channels from 999999 reach the stream cache's backup channels");
  // The highest start that fits: the two clips of the shared audio take 999998 and 999999. One
  // more would put the second clip on 1000000, which is refused. At the lower end, 15 is refused
  // and 16 is the first to pass.
  EXPECT_EQ(failure(999998), "");
  EXPECT_EQ(failure(16), "");
}

TEST(ExportScheduleBuild, ClipSourcesAndSourceFiles) {
  fixtures::ProjectRecords records = schedule::testing::tracks(3, true);
  // A semitone up on the middle track puts all of it through the stretcher.
  records.record(model::Table::mixData, "m1")["pitch"] = 1;
  const auto mix = schedule::testing::prepare(records);
  const schedule::ExportSchedule plan = mix->plan();
  ASSERT_EQ(plan.clipSources.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The three tracks share audio "a0", so the audio index stays 0 while the use counts up, and
    // each use gets a channel of its own: 16, 17 and 18.
    EXPECT_EQ(plan.clipSources[i].audioUse, static_cast<std::int32_t>(i));
    EXPECT_EQ(plan.clipSources[i].channel, 16 + static_cast<std::int32_t>(i));
    EXPECT_EQ(plan.clipSources[i].audioIndex, 0);
  }
  // `conversation` is an optional index into `plan.conversations`, so it has to be checked before
  // it is used to look one up.
  ASSERT_TRUE(plan.clipSources[1].conversation.has_value());
  const schedule::ConversationPlan& conversation = plan.conversations[*plan.clipSources[1].conversation];
  EXPECT_EQ(conversation.channel, 17);
  EXPECT_EQ(conversation.quality, "pro");
  EXPECT_FALSE(conversation.requests.empty());
  EXPECT_EQ(conversation.segments.front().stretcherOptions, 0x33200410u);
  std::set<std::pair<std::string, std::int32_t>> seen;
  bool stretched = false;
  for (const schedule::SourceFile& file : plan.sourceFiles) {
    // A source file is identified by key and number together, and `emplace` reports a pair that
    // was there already. The audio's three uses must therefore not list the same file twice.
    EXPECT_TRUE(seen.emplace(file.key, file.number).second) << file.key << " " << file.number;
    // Number 17 is the channel of the middle track's conversation, which ties the stretched file
    // to the clip that plays it.
    stretched = stretched || (file.kind == schedule::SourceFile::stretchedKind && file.number == 17);
  }
  EXPECT_TRUE(stretched);
  EXPECT_TRUE(seen.count({"a0", 0}));
  // Stretched notes play the conversation's channel.
  bool onChannel = false;
  for (const schedule::ScheduledNote& note : plan.notes) onChannel = onChannel || note.channel == 17;
  EXPECT_TRUE(onChannel);
}

TEST(ExportScheduleBuild, OverlappingLanesPlayQuarterBeats) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(2));
  const schedule::ExportSchedule plan = mix->plan();
  bool overlapSeen = false;
  for (const schedule::BeatPlan& beat : plan.beats) {
    // Beats with fewer than two lane entries are outside an overlap. `overlapSeen` makes sure the
    // loop did not skip every beat and pass without checking anything.
    if (beat.laneEntries.size() < 2) continue;
    overlapSeen = true;
    // Two main lanes: no lane sets the render's pace, each plays four notes per beat.
    for (const schedule::LaneEntry& entry : beat.laneEntries) {
      std::size_t notes = 0;
      for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
        // Both lanes' notes lie in the beat's one range, so they are counted lane by lane. A total
        // of eight could also be five and three.
        if (plan.notes[n].lane == entry.lane) ++notes;
      }
      EXPECT_EQ(notes, 4u) << "beat " << beat.beat << " lane " << entry.lane;
    }
  }
  EXPECT_TRUE(overlapSeen);
  // A beat with one main lane follows that lane: one note per beat.
  const schedule::BeatPlan& first = plan.beats.front();
  EXPECT_EQ(first.laneEntries.size(), 1u);
  EXPECT_EQ(first.noteCount, 1u);
}

TEST(ExportScheduleBuild, TheLastBeatOfAClipReleasesLonger) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(1));
  const schedule::ExportSchedule plan = mix->plan();
  ASSERT_FALSE(plan.notes.empty());
  // The end of the clip gets a release of 7.0, against 0.025 for the note that starts it. The
  // track has one clip, so the last note of the schedule is also the clip's last.
  EXPECT_EQ(plan.notes.back().releaseLength, 7.0);
  EXPECT_EQ(plan.notes.front().releaseLength, 0.025);
  EXPECT_EQ(plan.lastNoteEnd, plan.beats.back().lastNoteEnd);
}

TEST(ExportScheduleBuild, SlicerNotesFollowTheParts) {
  fixtures::ProjectRecords records = schedule::testing::tracks(1);
  // Each automation has the same value at beat 0 and beat 32, so the controls are constant over
  // the whole track and beat 4 may stand for any other.
  records.addAutomation("on", "m0", "slicer-on", {{0, 1}, {32, 1}});
  records.addAutomation("count", "m0", "slicer-count", {{0, 4}, {32, 4}});
  records.addAutomation("p1", "m0", "slicer-part-1", {{0, 2}, {32, 2}});
  records.addAutomation("p2", "m0", "slicer-part-2", {{0, 0}, {32, 0}});
  const auto mix = schedule::testing::prepare(records);
  schedule::PlanOptions options;
  options.firstBeat = 4;
  options.lastBeat = 4;
  const schedule::ExportSchedule plan = mix->plan(options);
  ASSERT_EQ(plan.beats.size(), 1u);
  const schedule::BeatPlan& beat = plan.beats[0];
  // Parts 2, (none), 3, 4: three notes, the first reading the second slice.
  ASSERT_EQ(beat.noteCount, 3u);
  const schedule::ScheduledNote& first = plan.notes[beat.firstNote];
  const schedule::ScheduledNote& second = plan.notes[beat.firstNote + 1];
  // At 120 bpm a beat lasts 0.5 s, and four slices make 0.125 s each. The first note reads slice 2
  // and the next one slice 3, so the source moves on by one slice.
  EXPECT_NEAR(second.sourcePosition - first.sourcePosition, 0.125, 1e-9);
  // The silent second part still takes its time: the notes sit in the first and third places, two
  // slices or 0.25 s apart.
  EXPECT_NEAR(second.start - first.start, 2 * 0.125, 1e-9);
}

TEST(ExportScheduleBuild, AHugeSliceCountStopsAtSixteenSlices) {
  fixtures::ProjectRecords records = schedule::testing::tracks(1);
  records.addAutomation("on", "m0", "slicer-on", {{0, 1}, {32, 1}});
  // The largest 32-bit signed value, so a loop or an allocation sized by the count itself would
  // show here at once.
  records.addAutomation("count", "m0", "slicer-count", {{0, 2147483647}, {32, 2147483647}});
  const auto mix = schedule::testing::prepare(records);
  schedule::PlanOptions options;
  options.firstBeat = 4;
  options.lastBeat = 5;
  const schedule::ExportSchedule plan = mix->plan(options);
  ASSERT_EQ(plan.beats.size(), 2u);
  // Parts 1 to 4 by default, 5 to 16 beyond: at most sixteen notes, however many slices are asked for.
  for (const schedule::BeatPlan& beat : plan.beats) EXPECT_LE(beat.noteCount, 16u);
}

schedule::PlanOptions midway(std::int32_t firstBeat, std::shared_ptr<schedule::PlanCache> cache) {
  schedule::PlanOptions options;
  options.firstBeat = firstBeat;
  options.lastBeat = firstBeat + 1;
  options.startMidway = true;
  // The pointer is taken by value and moved on, so the caller's own pointer stays valid for the
  // next plan.
  options.planCache = std::move(cache);
  return options;
}

TEST(PlanCache, ReplansHitTheCacheAndTheNinthStartEvicts) {
  fixtures::ProjectRecords records = schedule::testing::tracks(1);
  // The raised pitch sends the track through the stretcher. Without a conversation there would be
  // no requests to look up in the cache.
  records.record(model::Table::mixData, "m0")["pitch"] = 1;
  const auto mix = schedule::testing::prepare(records);
  auto cache = std::make_shared<schedule::PlanCache>();
  const schedule::ExportSchedule first = mix->plan(midway(0, cache));
  const std::uint64_t misses = cache->misses();
  EXPECT_GT(misses, 0u);
  const schedule::ExportSchedule again = mix->plan(midway(0, cache));
  // The second plan must find everything the first one stored: not a single new miss, and the same
  // requests below.
  EXPECT_EQ(cache->misses(), misses);
  EXPECT_GT(cache->hits(), 0u);
  ASSERT_FALSE(again.conversations.empty());
  EXPECT_EQ(again.conversations.front().requests, first.conversations.front().requests);
  // The returned schedule does not carry the cache in its options, so keeping a schedule does not
  // keep the cache alive.
  EXPECT_TRUE(again.options.planCache == nullptr);

  // Eight more start beats: the list keeps eight, so the start at beat 0, used least recently, goes.
  for (std::int32_t beat = 2; beat <= 16; beat += 2) mix->plan(midway(beat, cache));
  EXPECT_EQ(cache->state().conversations.at(0).size(), 8u);
  const std::uint64_t beforeZero = cache->misses();
  mix->plan(midway(0, cache));
  // Exactly one miss for the start that was dropped. Putting it back pushes out the oldest of the
  // others, which leaves beat 16, the newest, to be found below.
  EXPECT_EQ(cache->misses(), beforeZero + 1);
  const std::uint64_t hits = cache->hits();
  mix->plan(midway(16, cache));
  EXPECT_GT(cache->hits(), hits);
  EXPECT_TRUE(cache->state().account.active());
}

TEST(PlanCache, BoundToItsFirstProject) {
  const auto a = schedule::testing::prepare(schedule::testing::tracks(1));
  const auto b = schedule::testing::prepare(schedule::testing::tracks(1));
  auto cache = std::make_shared<schedule::PlanCache>();
  a->plan(midway(0, cache));
  const std::uint64_t hits = cache->hits();
  const std::uint64_t misses = cache->misses();
  b->plan(midway(0, cache));
  EXPECT_EQ(cache->hits(), hits);
  EXPECT_EQ(cache->misses(), misses);
  // The cache keeps the mix of the first plan it was given. Planning `b` with it still works, but
  // moves neither counter and does not bind it anew.
  EXPECT_EQ(cache->state().mix, a->settled.mix);
  // Another control source over the same timeline is another binding too.
  schedule::EvaluatorControlSource other(a->evaluator);
  schedule::PlanOptions options = midway(0, cache);
  // Called directly, because `PlannedMix::plan` would pass the mix's own control source instead of
  // `other`.
  schedule::buildExportSchedule(*a->project, a->settled, other, options);
  EXPECT_EQ(cache->misses(), misses);
}

}  // namespace
