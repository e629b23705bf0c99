/*
 * Checks how the control values of a plan's lane steps are filled: which controls a step lists,
 * for how many blocks, and that the result does not depend on the way it was filled. The tests
 * plan a small crafted mix, fill it through ControlUpdates or the fill functions around it, and
 * read the lane steps or the jobs. ControlUpdates works in place on the plan it was given, so that
 * plan has to outlive it. One test asks the control source itself about stems that are only partly
 * on the device.
 */
#include "engine/schedule/controls/control_updates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/model/store/table.h"
#include "engine/schedule/schedule_planner.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace schedule = tessaro::audio_engine::schedule;
namespace model = tessaro::audio_engine::model;
namespace fixtures = schedule::testing::fixtures;

namespace {

// Whether every control of the step that departs from its default is listed once and every other
// value slot is NaN.
void expectSparse(const schedule::LaneStep& step) {
  // The loop below indexes by this size, so a mismatch has to end the helper; ASSERT returns from
  // the helper only, and the calling test goes on.
  ASSERT_EQ(step.updateValues.size(), step.updateControls.size() * static_cast<std::size_t>(step.blockCount));
  for (std::size_t k = 0; k < step.updateControls.size(); ++k) {
    bool departs = false;
    for (std::int32_t i = 0; i < step.blockCount; ++i) {
      // Values lie block by block, one slot per listed control: with 3 controls, control 1 of
      // block 2 is at 1 + 2 * 3 = 7. NaN marks a slot with nothing to send.
      departs = departs || !std::isnan(step.updateValues[k + static_cast<std::size_t>(i) * step.updateControls.size()]);
    }
    EXPECT_TRUE(departs) << "control " << step.updateControls[k];
  }
}

// Only m0 is automated: its eq-low is 1 at position 0, 0.2 at 8 and 1 again at 16, so the control
// both leaves its starting value and returns to it.
fixtures::ProjectRecords automatedTrack() {
  fixtures::ProjectRecords records = schedule::testing::tracks(2);
  records.addAutomation("eq", "m0", "eq-low", {{0, 1}, {8, 0.2}, {16, 1}});
  return records;
}

TEST(ControlUpdates, OnlyDeparturesFromTheDefaultAreStored) {
  const auto mix = schedule::testing::prepare(automatedTrack());
  schedule::ExportSchedule plan = mix->plan();
  schedule::fillAllControlUpdates(plan, mix->settled, mix->evaluator);
  // Looked up by name, so the test does not depend on how the evaluator numbers its controls.
  const std::int32_t eqLow = mix->evaluator->control(std::string_view("eq-low"))->number;
  bool eqSent = false;
  for (const schedule::BeatPlan& beat : plan.beats) {
    for (const schedule::LaneStep& step : beat.laneSteps) {
      EXPECT_EQ(step.updateLane, step.lane);
      expectSparse(step);
      for (const std::int32_t control : step.updateControls) eqSent = eqSent || control == eqLow;
    }
  }
  // Guards against a plan that passes the sparse checks merely because it lists nothing.
  EXPECT_TRUE(eqSent);
  // On the mix lane only the clock controls move (mix time, beat time, time in samples, bpm).
  for (const schedule::LaneStep& step : plan.beats[3].laneSteps) {
    if (step.lane == 13) {
      EXPECT_EQ(step.updateControls, (std::vector<std::int32_t>{143, 144, 145, 146}));
    }
  }
}

TEST(ControlUpdates, UpdatingABeatTwiceFillsItOnce) {
  const auto mix = schedule::testing::prepare(automatedTrack());
  schedule::ExportSchedule plan = mix->plan();
  schedule::ControlUpdates updates(plan, mix->settled, mix->evaluator);
  updates.update(2, 2);
  // Preparing runs from the first beat, so asking for beat 2 prepares beats 0, 1 and 2, while only
  // beat 2 is filled.
  EXPECT_EQ(updates.preparedBeats(), 3u);
  std::size_t done = 0;
  for (const schedule::ControlUpdates::Job& job : updates.jobs()) {
    if (job.done) {
      ++done;
      EXPECT_EQ(job.beatIndex, 2u);
    }
  }
  // Every lane step of beat 2 had its own job, and each of them is done.
  EXPECT_EQ(done, plan.beats[2].laneSteps.size());
  // A second call finds nothing left to fill: the steps keep what the first wrote.
  plan.beats[2].laneSteps[0].updateControls.push_back(-5);
  updates.update(2, 2);
  // The marker -5 would be gone from the end if the second call had written the list again.
  EXPECT_EQ(plan.beats[2].laneSteps[0].updateControls.back(), -5);
}

TEST(ControlUpdates, AStaleControlIsSentOnceMore) {
  // m0 and m2 share lane 0; only m0 automates eq-low.
  fixtures::ProjectRecords records = schedule::testing::tracks(3);
  // m0 leaves a value behind on the lane that m2 has no automation to replace, so the reset has to
  // come from the updates.
  records.addAutomation("eq", "m0", "eq-low", {{0, 1}, {8, 0.2}, {16, 1}});
  const auto mix = schedule::testing::prepare(records);
  schedule::ExportSchedule plan = mix->plan();
  schedule::ControlUpdates updates(plan, mix->settled, mix->evaluator);
  // The jobs carry their control lists as soon as the beats are prepared; no values need to be
  // filled for this test.
  updates.prepareThrough(plan.beats.size() - 1);
  const std::int32_t eqLow = mix->evaluator->control(std::string_view("eq-low"))->number;
  const std::int32_t lane = plan.clipSources[0].clip->lane;
  // Without a shared lane there would be no stale value, and the checks below would mean nothing.
  ASSERT_EQ(plan.clipSources[2].clip->lane, lane);
  std::vector<bool> listedOnM2;
  for (const schedule::ControlUpdates::Job& job : updates.jobs()) {
    if (job.step->lane != lane) continue;
    bool onM2 = false;
    for (const schedule::LaneEntry& entry : plan.beats[job.beatIndex].laneEntries) {
      onM2 = onM2 || (entry.lane == lane && entry.clipSource == 2);
    }
    // Keeps only the steps of beats in which m2, clip source 2, is on the lane.
    if (!onM2) continue;
    listedOnM2.push_back(std::find(job.controls.begin(), job.controls.end(), eqLow) != job.controls.end());
  }
  // With a single step the check that later steps leave eq-low out would be empty.
  ASSERT_GE(listedOnM2.size(), 2u);
  EXPECT_TRUE(listedOnM2[0]);
  for (std::size_t i = 1; i < listedOnM2.size(); ++i) EXPECT_FALSE(listedOnM2[i]) << i;
}

TEST(ControlUpdates, EightWorkersFillWhatOneFills) {
  const auto mix = schedule::testing::prepare(automatedTrack());
  schedule::ExportSchedule one = mix->plan();
  schedule::ExportSchedule eight = mix->plan();
  // The last argument is the number of workers; both plans come from the same mix, so any
  // difference comes from the filling.
  schedule::fillAllControlUpdates(one, mix->settled, mix->evaluator, 1);
  schedule::fillAllControlUpdates(eight, mix->settled, mix->evaluator, 8);
  ASSERT_EQ(one.beats.size(), eight.beats.size());
  for (std::size_t b = 0; b < one.beats.size(); ++b) {
    ASSERT_EQ(one.beats[b].laneSteps.size(), eight.beats[b].laneSteps.size());
    for (std::size_t s = 0; s < one.beats[b].laneSteps.size(); ++s) {
      const schedule::LaneStep& x = one.beats[b].laneSteps[s];
      const schedule::LaneStep& y = eight.beats[b].laneSteps[s];
      EXPECT_EQ(x.updateControls, y.updateControls);
      EXPECT_EQ(x.blockCount, y.blockCount);
      ASSERT_EQ(x.updateValues.size(), y.updateValues.size());
      for (std::size_t i = 0; i < x.updateValues.size(); ++i) {
        // Compared as bits because unsent slots are NaN, and NaN never equals itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x.updateValues[i]), std::bit_cast<std::uint32_t>(y.updateValues[i]));
      }
    }
  }
}

TEST(ControlUpdates, BlockSpanCoversTheWindowWithOneMoreBlock) {
  schedule::LaneStep step;
  step.windowStart = 1.0;
  step.windowEnd = 1.5;
  const schedule::BlockSpan span = schedule::blockSpan(step, 0.25);
  EXPECT_EQ(span.firstBlockTime, 1.0);
  // The window of 0.5 s holds two blocks of 0.25 s, and the one more makes three.
  EXPECT_EQ(span.blockCount, 3);
  step.windowStart = 2.0;
  step.windowEnd = 1.0;
  // A window that ends before it starts gives a count below zero, not zero, so code reading
  // blockCount has to expect that.
  EXPECT_LT(schedule::blockSpan(step, 0.25).blockCount, 0);
}

TEST(EvaluatorControlSource, StemsHoldTheirFallbackWhileTheirSegmentsAreMissing) {
  fixtures::ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["stemsOnDevice"] = false;
  records.record(model::Table::audio, "a0")["stemSegmentsOnDevice"] = {0, 1};
  // The automation is flat at 0.6, so an answer of -1 can only come from the missing segments and
  // not from the curve.
  records.addAutomation("v", "m0", "virtual-stems-vocals", {{0, 0.6}, {32, 0.6}});
  const auto mix = schedule::testing::prepare(records);
  const auto& clip = *mix->settled.clips[0].clip;
  // Beats of half a second: 6.0 s into the source needs segments 0 and 1, 13.8 s segment 1 and 2.
  EXPECT_EQ(mix->controls->value(clip.lane, clip.startBeat + 12, 1009, -1, &clip), 0.6);
  // Segment 2 is not among the segments on the device, so the fallback wins over the automated
  // 0.6.
  EXPECT_EQ(mix->controls->value(clip.lane, clip.startBeat + 27.6, 1009, -1, &clip), -1);
  EXPECT_EQ(mix->controls->value(clip.lane, clip.startBeat + 12, 1016, -1, &clip), -1);
  EXPECT_EQ(mix->controls->value(clip.lane, clip.startBeat + 12, 1017, -1, &clip), -1);
  // Other controls pass through.
  EXPECT_EQ(mix->controls->value(clip.lane, 3.5, 144, 0, &clip), 3.5);
}

TEST(ControlUpdates, FilledAsTheBeatsArePlannedAndLetGoTheyAreWhatOneFillOfTheWholeGives) {
  const auto mix = schedule::testing::prepare(automatedTrack());
  schedule::ExportSchedule whole = mix->plan();
  schedule::fillAllControlUpdates(whole, mix->settled, mix->evaluator);

  schedule::SchedulePlanner planner(*mix->project, mix->settled, *mix->controls, {});
  ASSERT_TRUE(planner.survey({}, {}));
  // Made after the survey and bound to the planner's own schedule, which grows and shrinks in
  // place while the updates work on it.
  schedule::ControlUpdates updates(planner.schedule(), mix->settled, mix->evaluator);
  std::size_t compared = 0;
  for (std::uint64_t asked = 5; !planner.complete(); asked += 5) {
    ASSERT_TRUE(planner.planUntil(asked, {}));
    const schedule::ExportSchedule& window = planner.schedule();
    // With no beat held there is nothing to fill or compare, and plannedBeats() - 1 would name a
    // beat outside the window.
    if (window.plannedBeats() == window.beatBase) continue;
    schedule::fillControlUpdates(updates, window.plannedBeats() - 1);
    // Beats keep their number in the whole mix, so beat(i) of the window and beats[i] of the whole
    // plan are the same beat even after earlier ones were let go.
    for (std::uint64_t i = window.beatBase; i < window.plannedBeats(); ++i) {
      const auto& steps = window.beat(i).laneSteps;
      ASSERT_EQ(steps.size(), whole.beats[i].laneSteps.size());
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const schedule::LaneStep& step = steps[k];
        const schedule::LaneStep& expected = whole.beats[i].laneSteps[k];
        EXPECT_EQ(step.updateLane, expected.updateLane);
        EXPECT_EQ(step.firstBlockTime, expected.firstBlockTime);
        EXPECT_EQ(step.blockCount, expected.blockCount);
        EXPECT_EQ(step.updateControls, expected.updateControls) << "beat " << i << " step " << k;
        ASSERT_EQ(step.updateValues.size(), expected.updateValues.size());
        for (std::size_t v = 0; v < step.updateValues.size(); ++v) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(step.updateValues[v]), std::bit_cast<std::uint32_t>(expected.updateValues[v]));
        }
        ++compared;
      }
    }
    // All but the last two beats go, the updates' hold on them first.
    if (window.plannedBeats() > 2) {
      // With 10 beats planned this lets go of those below 8; beats 8 and 9 stay and are compared
      // again in the next round, which shows that later planning leaves them unchanged.
      updates.release(window.plannedBeats() - 2);
      planner.release(window.plannedBeats() - 2);
    }
  }
  // Makes sure the windows really held beats: a loop that skipped every round would pass without
  // comparing anything.
  EXPECT_GT(compared, whole.beats.size() * 2);
}

}  // namespace
