/*
 * Checks what buildScoringContext derives from settings and tracks before any order is scored.
 * Locked tracks become groups, pairs of groups get matrix entries for transitions, key scores and
 * tempo drops, and out-of-range settings are clamped. The key-shift planner, the fixed ends and
 * the tempo curve also come from this one step. The closing tests cover the curve functions on
 * their own, including empty and NaN input.
 */
#include "harmonize-addon/engine/scoring/scoring_context.h"

#include <gtest/gtest.h>

#include <cmath>

#include "harmonize-addon/engine/music/tempo_flow.h"
#include "harmonize-addon/engine/music/tempo_score.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

using testing::track;

// A lock ties a track to the one after it, so 1 and 3 locked gives the groups [1 2] and [3 4].
TEST(ScoringContext, LockedTracksGlueToTheirSuccessors) {
  const std::vector<Track> tracks = {track("1", 120, 0, true), track("2", 121, 7), track("3", 122, 2, true),
                                     track("4", 123, 9)};
  const ScoringContext context = buildScoringContext(HarmonizeSettings{}, tracks);
  ASSERT_EQ(context.groupCount, 2);
  EXPECT_EQ(context.groups[0].tracks.size(), 2u);
  EXPECT_EQ(context.groups[1].tracks.front().id, "3");

  // The lock on the last track has no successor to tie to and adds nothing: the groups are [1] and
  // [2 3].
  const std::vector<Track> lockedToTheEnd = {track("1", 120, 0), track("2", 121, 7, true), track("3", 122, 2, true)};
  const std::vector<TrackGroup> groups = groupLockedTracks(lockedToTheEnd);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].tracks.size(), 2u);
}

TEST(ScoringContext, MatricesJudgeFromLastTrackToFirstTrack) {
  // Group 0 ends on key 7 at 124 BPM; group 1 starts on key 2 at 126 BPM.
  const std::vector<Track> tracks = {track("a", 120, 0, true), track("b", 124, 7), track("c", 126, 2)};
  HarmonizeSettings settings;
  settings.priority = 0.25;
  const ScoringContext context = buildScoringContext(settings, tracks);
  const BpmScoreSettings shape;
  // Priority 0.25 is the weight of the keys, which leaves 0.75 for the tempo.
  const double tempo = 0.75 * tempoTransitionScore(124, 126, false, shape, false);
  const double key = 0.25 * 100 * 1.0;  // 7 -> 2 is one step up the wheel
  EXPECT_DOUBLE_EQ(context.keyScores(0, 1), key);
  EXPECT_DOUBLE_EQ(context.transitions(0, 1), key + tempo);
  EXPECT_DOUBLE_EQ(context.tempoDrops(0, 1), 0.0);  // a rise loses nothing
  EXPECT_GT(context.tempoDrops(1, 0), 0.0);         // a fall does
  // A group has no transition to itself, so the diagonal holds 0 even though key and tempo would
  // match perfectly.
  EXPECT_DOUBLE_EQ(context.transitions(0, 0), 0.0);
}

TEST(ScoringContext, FoldingMakesDoubleTimeAnExactMatch) {
  HarmonizeSettings settings;
  settings.allowDoubleHalfBPM = true;
  settings.priority = 0.0;
  const ScoringContext context = buildScoringContext(settings, {track("a", 60, 0), track("b", 120, 0)});
  // The stored tempo itself is folded from 60 to 120, so whatever reads the context's tracks sees
  // the folded value, not the one passed in.
  EXPECT_DOUBLE_EQ(context.tracks[0].bpm, 120.0);
  EXPECT_DOUBLE_EQ(context.transitions(0, 1), 100.0);
}

TEST(ScoringContext, PriorityIsClampedAndDecidesThePlanner) {
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 122, 6)};
  HarmonizeSettings settings;
  settings.priority = -1.0;
  const ScoringContext tempoOnly = buildScoringContext(settings, tracks);
  // Priority -1 acts as 0. Keys then carry no weight, and no planner is built, so callers have to
  // expect a null pointer here.
  EXPECT_EQ(tempoOnly.keyShiftPlanner, nullptr);
  EXPECT_DOUBLE_EQ(tempoOnly.rules.keyScore(0, 0), 0.0);

  settings.priority = 2.0;
  const ScoringContext keyOnly = buildScoringContext(settings, tracks);
  ASSERT_NE(keyOnly.keyShiftPlanner, nullptr);
  // Priority 2 acts as 1: the keys take the full 100 and even equal tempos score 0.
  EXPECT_DOUBLE_EQ(keyOnly.rules.keyScore(0, 0), 100.0);
  EXPECT_DOUBLE_EQ(keyOnly.rules.tempoScore(120, 120), 0.0);

  settings.legacyRules = true;
  settings.priority = 0.0;
  // The legacy rules get a planner even at priority 0, so its presence does not depend on the
  // priority alone.
  EXPECT_NE(buildScoringContext(settings, tracks).keyShiftPlanner, nullptr);
}

TEST(ScoringContext, KeyShiftLimitsAreClamped) {
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 122, 6)};
  HarmonizeSettings settings;
  settings.maxKeyShift = 20;
  settings.maxShiftedTracks = -5;
  const ScoringContext wide = buildScoringContext(settings, tracks);
  EXPECT_EQ(wide.keyShiftPlanner->maxKeyShift, 11);
  // One option for each shift from -11 to 11: 2 * 11 + 1 = 23.
  EXPECT_EQ(wide.keyShiftPlanner->shiftOptionCount, 23);
  EXPECT_EQ(wide.keyShiftPlanner->maxShiftedTracks, 0);

  settings.maxKeyShift = -3;
  const ScoringContext narrow = buildScoringContext(settings, tracks);
  // A negative limit acts as 0. The planner still exists, with "no shift" as its one option, which
  // costs nothing.
  ASSERT_EQ(narrow.keyShiftPlanner->shiftPenalties.size(), 1u);
  EXPECT_DOUBLE_EQ(narrow.keyShiftPlanner->shiftPenalties[0], 0.0);
}

TEST(ScoringContext, PlannerTablesArePercentagesOfTheBestKeyScore) {
  HarmonizeSettings settings;
  settings.maxKeyShift = 3;
  const ScoringContext context = buildScoringContext(settings, {track("a", 120, 0), track("b", 122, 6)});
  const KeyShiftPlanner& planner = *context.keyShiftPlanner;
  // The best key score is 50 (priority 0.5): the bonus is 300 % of it, a shift costs 30 % and more.
  EXPECT_DOUBLE_EQ(planner.clashFreeBonus, 150.0);
  // Entry o stands for a shift of o - 3 semitones, so the free middle entry is no shift. The first
  // semitone costs 15 and each further one adds a fifth of that: 15, 18, 21.
  const double expected[] = {15 * 1.4, 15 * 1.2, 15, 0, 15, 15 * 1.2, 15 * 1.4};
  ASSERT_EQ(planner.shiftPenalties.size(), 7u);
  for (std::size_t o = 0; o < 7; ++o) EXPECT_DOUBLE_EQ(planner.shiftPenalties[o], expected[o]) << o;
}

TEST(ScoringContext, FixedEndsAndFreeGroups) {
  HarmonizeSettings settings;
  settings.lockFirstTrack = true;
  settings.lockLastTrack = true;
  const ScoringContext three = buildScoringContext(settings, {track("a", 120, 0), track("b", 121, 0), track("c", 122, 0)});
  EXPECT_EQ(three.fixedFirst, 0);
  EXPECT_EQ(three.fixedLast, 2);
  // Only groups that are not fixed are left to arrange.
  EXPECT_EQ(three.freeGroups, std::vector<std::int32_t>{1});

  const ScoringContext one = buildScoringContext(settings, {track("a", 120, 0, true), track("b", 121, 0)});
  EXPECT_EQ(one.groupCount, 1);
  // With one group both ends are that same group, so code that adds the fixed ends must not add it
  // twice.
  EXPECT_EQ(one.fixedFirst, 0);
  EXPECT_EQ(one.fixedLast, 0);
  EXPECT_TRUE(one.freeGroups.empty());
  const std::vector<double> values(one.transitions.values.begin(), one.transitions.values.end());
  EXPECT_EQ(values, std::vector<double>{0.0});

  const ScoringContext none = buildScoringContext(settings, {});
  EXPECT_EQ(none.groupCount, 0);
  // Both locks are on, yet without groups there is nothing to fix; -1 marks an end as not fixed.
  EXPECT_EQ(none.fixedFirst, -1);
  EXPECT_EQ(none.fixedLast, -1);
}

TEST(ScoringContext, TempoPositionsAndCurves) {
  HarmonizeSettings settings;
  settings.tempoFlow = tempo_flow::peak;
  const ScoringContext context = buildScoringContext(settings, {track("a", 130, 0), track("b", 120, 0), track("c", 125, 0)});
  // Positions are taken between the slowest and the fastest tempo: 125 lies at (125 - 120) / (130
  // - 120) = 0.5.
  EXPECT_EQ(context.tempoPositions, (std::vector<double>{1.0, 0.0, 0.5}));
  EXPECT_EQ(*context.tempoCurve, (std::vector<double>{0.0, 1.0, 0.0}));
  // Equal tempos leave a range of zero to divide by, so each gets the middle position.
  EXPECT_EQ(normalizeTempos({120, 120}), (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(normalizeTempos({}).empty());
}

TEST(ScoringContext, SamplingTheTempoCurve) {
  const std::vector<double> riseAndSettle = tempoFlowCurve(tempo_flow::riseAndSettle);
  EXPECT_DOUBLE_EQ(sampleTempoCurve(riseAndSettle, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(sampleTempoCurve(riseAndSettle, 0.5), 0.75);
  EXPECT_DOUBLE_EQ(sampleTempoCurve(riseAndSettle, 1.0), 0.5);
  // Sampling past the end gives the last value, and NaN gives the value at the start.
  EXPECT_DOUBLE_EQ(sampleTempoCurve(riseAndSettle, 7.0), 0.5);
  EXPECT_DOUBLE_EQ(sampleTempoCurve(riseAndSettle, std::nan("")), 0.0);
  // An empty curve samples as the neutral 0.5, and a curve of one point is constant.
  EXPECT_DOUBLE_EQ(sampleTempoCurve({}, 0.3), 0.5);
  EXPECT_DOUBLE_EQ(sampleTempoCurve({0.8}, 0.3), 0.8);
  EXPECT_TRUE(tempoFlowCurve(tempo_flow::none).empty());
  EXPECT_EQ(tempoFlowCurve(tempo_flow::crownDrop), (std::vector<double>{0.5, 1.0, 0.5, 0.0}));
}

}  // namespace
}  // namespace tso::harmonize
