/*
 * Checks that planning in two passes gives the same schedule as building it in one go. `survey`
 * walks all beats first and settles what concerns the whole mix, such as conversations and source
 * files, without keeping the beats. `planUntil` then plans the beats again in portions, and
 * `release` lets go of those no longer needed. The one-go build serves as the reference, compared
 * beat by beat and note by note.
 */
#include "engine/schedule/schedule_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/schedule/tests/schedule_fixture.h"

namespace schedule = tessaro::audio_engine::schedule;
namespace fixtures = schedule::testing::fixtures;

namespace {

// Exact equality without tolerance, since both ways must do the same arithmetic. NaN is unequal to
// itself in C++, so two NaN need the extra test to count as the same.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expectSameBeat(const schedule::BeatPlan& planned, const schedule::BeatPlan& built) {
  EXPECT_EQ(planned.beat, built.beat);
  for (const auto& [a, b] : std::vector<std::pair<double, double>>{
           {planned.mixTime, built.mixTime},       {planned.renderTime, built.renderTime},
           {planned.beatSeconds, built.beatSeconds}, {planned.finalBeatSeconds, built.finalBeatSeconds},
           {planned.timeOffset, built.timeOffset}, {planned.windowStart, built.windowStart},
           {planned.windowEnd, built.windowEnd},   {planned.safeTime, built.safeTime},
           {planned.lastNoteEnd, built.lastNoteEnd}}) {
    EXPECT_TRUE(same(a, b)) << "beat " << built.beat << ": " << a << " against " << b;
  }
  EXPECT_EQ(planned.firstNote, built.firstNote) << built.beat;
  EXPECT_EQ(planned.noteCount, built.noteCount) << built.beat;
  EXPECT_EQ(planned.laneClips, built.laneClips) << built.beat;
  // The sizes are asserted because the loop indexes both lists. A failed assertion leaves this
  // helper alone; the calling test goes on to the next beat.
  ASSERT_EQ(planned.laneSteps.size(), built.laneSteps.size()) << built.beat;
  for (std::size_t i = 0; i < built.laneSteps.size(); ++i) {
    const schedule::LaneStep& a = planned.laneSteps[i];
    const schedule::LaneStep& b = built.laneSteps[i];
    EXPECT_EQ(a.lane, b.lane);
    EXPECT_EQ(a.noteIndex, b.noteIndex);
    EXPECT_TRUE(same(a.windowStart, b.windowStart) && same(a.windowEnd, b.windowEnd) &&
                same(a.timeOffset, b.timeOffset) && same(a.beatPosition, b.beatPosition))
        << "beat " << built.beat << " step " << i;
  }
  ASSERT_EQ(planned.laneEntries.size(), built.laneEntries.size()) << built.beat;
  for (std::size_t i = 0; i < built.laneEntries.size(); ++i) {
    EXPECT_EQ(planned.laneEntries[i].lane, built.laneEntries[i].lane);
    EXPECT_EQ(planned.laneEntries[i].clipSource, built.laneEntries[i].clipSource);
  }
}

// Three tracks, the last two played faster than they were made, so that they are stretched.
fixtures::ProjectRecords stretchedTracks() {
  fixtures::ProjectRecords records = schedule::testing::tracks(3);
  // Made at 120 bpm and played at 128, these two run about 6.7 percent faster. Track "m0" stays as
  // it is, so the mix has both kinds.
  for (const char* key : {"m1", "m2"}) records.record(tessaro::audio_engine::model::Table::mixData, key)["mixBpm"] = 128;
  return records;
}

TEST(SchedulePlanner, PlansWhatTheWholeBuildPlansHoldingOnlyWhatItWasAskedFor) {
  struct Case {
    std::string name;
    fixtures::ProjectRecords records;
    schedule::PlanOptions options;
  };
  schedule::PlanOptions ranged;
  ranged.firstBeat = 10;
  ranged.lastBeat = 45;
  std::vector<Case> cases;
  cases.push_back({"plain tracks", schedule::testing::tracks(3), {}});
  cases.push_back({"one audio shared", schedule::testing::tracks(3, true), {}});
  cases.push_back({"stretched tracks", stretchedTracks(), {}});
  cases.push_back({"stretched range", stretchedTracks(), ranged});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mix = schedule::testing::prepare(c.records);
    const schedule::ExportSchedule built = mix->plan(c.options);
    ASSERT_GT(built.beats.size(), 20u);
    // The case's name decides what is expected: names that begin with "stretched" must give
    // conversations and the others none. A new case has to be named accordingly.
    EXPECT_EQ(!built.conversations.empty(), c.name.rfind("stretched", 0) == 0);

    schedule::SchedulePlanner planner(*mix->project, mix->settled, *mix->controls, c.options);
    std::vector<std::int32_t> surveyed;
    std::uint64_t surveyedNotes = 0;
    std::size_t mostHeld = 0;
    ASSERT_TRUE(planner.survey({}, [&](const schedule::BeatPlan& beat) {
      surveyed.push_back(beat.beat);
      surveyedNotes += beat.noteCount;
      // Reads the planner's schedule from inside the callback, while the surveyed beat is still
      // held.
      mostHeld = std::max(mostHeld, planner.schedule().beats.size());
    }));
    EXPECT_EQ(surveyed.size(), built.beats.size());
    EXPECT_EQ(surveyedNotes, built.notes.size());
    EXPECT_EQ(mostHeld, 1u) << "the first pass holds one beat at a time";
    const schedule::ExportSchedule& planned = planner.schedule();
    EXPECT_EQ(planned.conversations, built.conversations);
    EXPECT_EQ(planned.scratches.size(), built.scratches.size());
    EXPECT_EQ(planned.sourceFiles, built.sourceFiles);
    EXPECT_EQ(planned.diagnostics, built.diagnostics);
    EXPECT_EQ(planned.lastNoteEnd, built.lastNoteEnd);
    EXPECT_EQ(planned.timeOffset, built.timeOffset);
    // The survey leaves no beats behind, although everything compared above is already final.
    EXPECT_EQ(planned.plannedBeats(), 0u);

    // Seven beats at a time, letting go of all but the last three.
    for (std::uint64_t asked = 7; !planner.complete(); asked += 7) {
      ASSERT_TRUE(planner.planUntil(asked, {}));
      const schedule::ExportSchedule& window = planner.schedule();
      for (std::uint64_t i = window.beatBase; i < window.plannedBeats(); ++i) {
        // `beat` and `note` take positions in the whole schedule, even after earlier ones were
        // released, so the same index fits the full build. Positions count from 0: in the ranged
        // case position 0 is beat 10.
        expectSameBeat(window.beat(i), built.beats[i]);
        const schedule::BeatPlan& beat = window.beat(i);
        for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
          EXPECT_EQ(window.note(n), built.notes[n]) << "note " << n;
        }
      }
      // Three beats kept from before plus seven new ones.
      EXPECT_LE(window.beats.size(), 10u);
      // The counts are unsigned, so without the test a small count minus 3 would wrap round to a
      // huge number.
      if (window.plannedBeats() > 3) planner.release(window.plannedBeats() - 3);
    }
    EXPECT_EQ(planner.schedule().plannedBeats(), built.beats.size());
    EXPECT_EQ(planner.schedule().plannedNotes(), built.notes.size());
    EXPECT_EQ(planner.schedule().lastNoteEnd, built.lastNoteEnd);
    EXPECT_EQ(planner.schedule().conversations, built.conversations) << "the second pass leaves them as they are";
  }
}

TEST(SchedulePlanner, AStopBetweenBeatsEndsEitherPass) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(2));
  schedule::SchedulePlanner surveying(*mix->project, mix->settled, *mix->controls, {});
  int beats = 0;
  // The stop is asked before each beat. It first says yes once five beats are counted, so the
  // sixth is never reported and the pass returns false.
  EXPECT_FALSE(surveying.survey([&] { return beats >= 5; }, [&](const schedule::BeatPlan&) { ++beats; }));
  EXPECT_EQ(beats, 5);

  schedule::SchedulePlanner planning(*mix->project, mix->settled, *mix->controls, {});
  ASSERT_TRUE(planning.survey({}, {}));
  int asked = 0;
  // The first four questions are answered no and the fifth yes, which leaves four planned beats.
  // Those stay in the schedule although the call returns false.
  EXPECT_FALSE(planning.planUntil(1000, [&] { return ++asked > 4; }));
  EXPECT_EQ(planning.schedule().plannedBeats(), 4u);
  EXPECT_FALSE(planning.complete());
}

}  // namespace
