/*
 * Checks the plan's small calculations on hand-made data, with no project behind them: where
 * rendering ends, which planned beat lies a whole number of beats away, and how many bytes a plan
 * is estimated to hold. The last test checks that control sources can be told apart by serial.
 */
#include "engine/schedule/export_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/schedule/controls/control_source.h"
#include "engine/timeline/beats/beat_map.h"

namespace schedule = tessaro::audio_engine::schedule;
namespace runtime = tessaro::audio_engine::timeline::runtime;

namespace {

runtime::BeatMap halfSecondBeats(int count) {
  runtime::BeatMap map;
  for (int i = 0; i < count; ++i) map.entries.push_back({0.5 * i, 0.5, true});
  map.endSeconds = 0.5 * count;
  return map;
}

schedule::BeatPlan plannedBeat(int beat, double timeOffset) {
  schedule::BeatPlan plan;
  plan.beat = beat;
  plan.mixTime = 0.5 * beat;
  plan.timeOffset = timeOffset;
  plan.renderTime = plan.mixTime + timeOffset;
  return plan;
}

TEST(ExportSchedule, RenderEndReachesTheMixEndAndAtMostAMinuteMore) {
  schedule::ExportSchedule plan;
  plan.blockSeconds = 0.5;
  plan.mixEndSeconds = 100.2;
  struct Case {
    double lastNoteEnd, start, trim, expected;
  };
  // The mix end is moved by start less trim and rounded up to a block: 100.2 gives 100.5, and
  // 100.2 + 10 - 2 gives 108.5. The last note's end is then held between that and 60 s more, so
  // 500 becomes 160.5 or 168.5, while 130 stays.
  for (const Case& c : {Case{0, 0, 0, 100.5}, Case{130, 0, 0, 130}, Case{500, 0, 0, 160.5}, Case{500, 10, 2, 168.5},
                        Case{90, 0, 20, 90}}) {
    plan.lastNoteEnd = c.lastNoteEnd;
    EXPECT_EQ(plan.renderEnd(c.start, c.trim), c.expected) << c.lastNoteEnd << " " << c.start << " " << c.trim;
  }
  // A NaN note end comes through as NaN and is not replaced by either bound.
  plan.lastNoteEnd = NAN;
  EXPECT_TRUE(std::isnan(plan.renderEnd(0, 0)));
}

TEST(ExportSchedule, NextBeatOnGridFindsWholeDistancesOnly) {
  const runtime::BeatMap map = halfSecondBeats(16);
  std::vector<schedule::BeatPlan> beats;
  for (int beat = 4; beat < 12; ++beat) beats.push_back(plannedBeat(beat, 0.25));
  // Index 2 holds beat 6, three whole beats from beat 3. Its mix time is 3.0 and beat 3 lies at
  // 1.5, so the offset is 1.5 plus the planned 0.25.
  const auto found = schedule::nextBeatOnGrid(beats, 2, 3, 1.0, map);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->index, 2u);
  EXPECT_EQ(found->renderTime, 3.25);
  EXPECT_EQ(found->offset, 3.0 - 1.5 + 0.25);
  // From 5.5 every planned beat is a fraction away; in the next check index 8 is already past the
  // eight beats.
  EXPECT_FALSE(schedule::nextBeatOnGrid(beats, 0, 5.5, 1.0, map).has_value());
  EXPECT_FALSE(schedule::nextBeatOnGrid(beats, 8, 5, 1.0, map).has_value());
}

TEST(ExportSchedule, EstimatedBytesFollowCapacities) {
  schedule::ExportSchedule plan;
  EXPECT_EQ(plan.estimatedBytes(), 0);
  plan.notes.resize(2);
  plan.notes[0].audioKey = std::string(40, 'k');
  plan.beats.resize(1);
  plan.beats[0].laneSteps.resize(2);
  plan.beats[0].laneSteps[1].updateValues.resize(10);
  // Built from capacities, since resize may reserve more than it was asked for; the 1 is the key's
  // terminator.
  const std::int64_t expected = 112 * static_cast<std::int64_t>(plan.notes.capacity()) +
                                248 * static_cast<std::int64_t>(plan.beats.capacity()) +
                                static_cast<std::int64_t>(plan.notes[0].audioKey.capacity()) + 1 +
                                120 * static_cast<std::int64_t>(plan.beats[0].laneSteps.capacity()) +
                                4 * static_cast<std::int64_t>(plan.beats[0].laneSteps[1].updateValues.capacity());
  EXPECT_EQ(plan.estimatedBytes(), expected);
}

struct ConstantSource : schedule::ControlSource {
  double value(std::int32_t, double, std::int32_t, double fallback,
               const tessaro::audio_engine::timeline::runtime::ClipTimeline*) const override {
    return fallback;
  }
};

TEST(ControlSource, EverySourceHasItsOwnSerial) {
  std::set<std::uint64_t> serials;
  for (int i = 0; i < 100; ++i) {
    // Each source is destroyed before the next is made, so a serial must stay unique even when
    // memory is reused.
    auto source = std::make_unique<ConstantSource>();
    EXPECT_TRUE(serials.insert(source->serial()).second);
  }
}

}  // namespace
