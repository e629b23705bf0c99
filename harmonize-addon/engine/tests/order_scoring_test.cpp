#include "harmonize-addon/engine/scoring/order_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

using testing::track;

bool allZero(const OrderScore& score) {
  return score.transitionSum == 0 && score.total == 0 && score.keyClashes == 0 && score.rawKeyClashes == 0 &&
         score.jumps == 0 && score.keyShifts.empty() && score.marks.empty();
}

class ScoreOrdersTest : public ::testing::Test {
 protected:
  // 0 -> 7 fits, 7 -> 6 clashes, and 130 -> 150 leaves the 6 % jump window.
  std::vector<Track> tracks = {track("a", 120, 0), track("b", 124, 7), track("c", 130, 6), track("d", 150, 1)};
  HarmonizeSettings settings;
};

TEST_F(ScoreOrdersTest, MarksOneEntryPerTrackAndCountsClashesAndJumps) {
  const std::vector<OrderScore> scores = scoreOrders(settings, tracks, {{"a", "b", "c", "d"}});
  ASSERT_EQ(scores.size(), 1u);
  const OrderScore& score = scores[0];
  ASSERT_EQ(score.marks.size(), 4u);
  ASSERT_EQ(score.keyShifts.size(), 4u);
  EXPECT_FALSE(score.marks[0].clash || score.marks[0].rawClash || score.marks[0].jump);
  EXPECT_FALSE(score.marks[1].rawClash);
  EXPECT_TRUE(score.marks[2].rawClash);
  EXPECT_TRUE(score.marks[3].jump);
  EXPECT_EQ(score.jumps, 1);
  EXPECT_GE(score.rawKeyClashes, 1);
  EXPECT_LE(score.keyClashes, score.rawKeyClashes);
  EXPECT_NE(score.total, 0.0);
}

TEST_F(ScoreOrdersTest, WithoutAPlannerNothingShifts) {
  settings.priority = 0.0;
  const OrderScore score = scoreOrders(settings, tracks, {{"d", "c", "b", "a"}})[0];
  EXPECT_EQ(score.keyShifts, (std::vector<std::int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(score.keyClashes, score.rawKeyClashes);
}

TEST_F(ScoreOrdersTest, OrdersThatDoNotResolveScoreAllZero) {
  const std::vector<OrderScore> scores =
      scoreOrders(settings, tracks, {{"a", "b", "c"}, {"a", "b", "c", "x"}, {}, {"a", "b", "c", "d"}});
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_TRUE(allZero(scores[0]));
  EXPECT_TRUE(allZero(scores[1]));
  EXPECT_TRUE(allZero(scores[2]));
  EXPECT_FALSE(allZero(scores[3]));
}

TEST_F(ScoreOrdersTest, ARepeatedLeadStandsInForAMissingGroup) {
  const OrderScore score = scoreOrders(settings, tracks, {{"a", "a", "b", "c"}})[0];
  EXPECT_EQ(score.marks.size(), 4u);
}

// a is named twice in a row: the step from a to a has no transition of its own, and its key part
// is a's own key score, as the key-shift plan counts it.
TEST(ScoreOrders, AGroupNamedTwiceInARowKeepsItsOwnKeyScore) {
  const HarmonizeSettings settings;
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 124, 7), track("c", 130, 2)};
  const ScoringContext context = buildScoringContext(settings, tracks);
  ASSERT_NE(context.keyShiftPlanner, nullptr);
  // The rising curve wants 0, 0.5 and 1 at the three positions; a stands at 0 and b at 0.4.
  const double flow = 400.0 * (1 - 0.0) + 400.0 * (1 - 0.25) + 400.0 * (1 - 0.36);
  const double expected =
      flow + context.transitions(0, 1) + context.rules.keyScore(0, 0) + context.keyShiftPlanner->clashFreeBonus;
  EXPECT_NEAR(scoreOrders(settings, tracks, {{"a", "a", "b"}})[0].total, expected, 1e-9);
  EXPECT_NEAR(expected, 1241.93, 0.005);
}

TEST_F(ScoreOrdersTest, LockedGroupsAreNamedByTheirLead) {
  tracks[0].locked = true;  // a and b play together
  const std::vector<OrderScore> scores = scoreOrders(settings, tracks, {{"c", "a", "d"}, {"c", "a", "b", "d"}});
  ASSERT_EQ(scores[0].marks.size(), 4u);
  EXPECT_DOUBLE_EQ(scores[0].total, scores[1].total);
  EXPECT_DOUBLE_EQ(scores[0].transitionSum, scores[1].transitionSum);
  // Lead-only resolution: the id of a non-lead track alone does not name its group.
  EXPECT_TRUE(allZero(scoreOrders(settings, tracks, {{"c", "b", "d"}})[0]));
}

TEST_F(ScoreOrdersTest, LocksDoNotHoldGroupsWhenScoring) {
  HarmonizeSettings locked = settings;
  locked.lockFirstTrack = true;
  locked.lockLastTrack = true;
  const std::vector<IdOrder> orders = {{"d", "b", "a", "c"}};
  EXPECT_DOUBLE_EQ(scoreOrders(locked, tracks, orders)[0].total, scoreOrders(settings, tracks, orders)[0].total);
}

TEST(ScoreOrders, TheTransitionInsideAGroupIsScored) {
  const std::vector<OrderScore> scores =
      scoreOrders(HarmonizeSettings{}, {track("a", 120, 0, true), track("b", 120, 7)}, {{"a"}});
  ASSERT_EQ(scores[0].marks.size(), 2u);
  EXPECT_GT(scores[0].transitionSum, 0.0);
}

TEST(ScoreOrders, UnknownKeysNeverClashAndTempoZeroNeverJumps) {
  const OrderScore score =
      scoreOrders(HarmonizeSettings{}, {track("a", 0, 5), track("b", 180, -1), track("c", 90, 6)}, {{"a", "b", "c"}})[0];
  EXPECT_FALSE(score.marks[1].clash || score.marks[1].rawClash || score.marks[1].jump);
  EXPECT_FALSE(score.marks[2].clash || score.marks[2].rawClash);
  EXPECT_TRUE(score.marks[2].jump);
}

TEST(ScoreOrders, AnEmptyTrackListScoresEveryOrderAllZero) {
  const std::vector<OrderScore> scores = scoreOrders(HarmonizeSettings{}, {}, {{"a"}, {}});
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_TRUE(allZero(scores[0]));
  EXPECT_TRUE(allZero(scores[1]));
}

// Groups [a], [b] and [a c]: the id "a" names the third group, whose lead it is as well.
TEST(ScoreOrders, ALaterGroupWinsASharedLeadId) {
  HarmonizeSettings settings;
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 124, 7), track("a", 130, 2, true),
                                     track("c", 132, 9)};
  const OrderScore score = scoreOrders(settings, tracks, {{"a", "b", "a"}})[0];
  EXPECT_EQ(score.marks.size(), 5u);  // the groups [a c], [b], [a c]
  EXPECT_EQ(polishOrders(settings, tracks, {{"a", "b", "a"}}, 0.0)[0], (IdOrder{"a", "c", "b", "a", "c"}));
  // Only two of the three groups can be named, so no order of the two ids resolves.
  EXPECT_TRUE(allZero(scoreOrders(settings, tracks, {{"b", "a"}})[0]));
}

// The sum by hand, under the continuous rules with priority 0.5 (each term weighted 0.5), the default
// tempo shape and no key shift allowed: b -> c (inside the group [b c]) falls from 125 to 118 BPM
// inside the band, 7 -> 2 is a wheel step up (key relation 1); c -> a rises from 118 to 120 BPM,
// and 2 -> 0 has no relation.
TEST(ScoreOrders, TheTransitionSumAddsTheTempoAndKeyScoresOfEveryStep) {
  HarmonizeSettings settings;
  settings.maxKeyShift = 0;
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 125, 7, true), track("c", 118, 2)};
  const OrderScore score = scoreOrders(settings, tracks, {{"b", "a"}})[0];
  const double band = std::log(1.06);
  const double fall = std::log(125.0 / 118.0) / band;
  const double rise = std::log(120.0 / 118.0) / band;
  const double expected = 0.5 * (100.0 * (1 - 0.5 * fall) - 100.0 * 0.65 * fall) + 0.5 * 100.0 * 1.0 +
                          0.5 * (100.0 * (1 - 0.5 * rise)) + 0.5 * 100.0 * 0.0;
  EXPECT_NEAR(score.transitionSum, expected, 1e-9);
  EXPECT_NEAR(expected, 85.9203, 0.0005);
  EXPECT_EQ(score.keyShifts, (std::vector<std::int32_t>{0, 0, 0}));
  ASSERT_EQ(score.marks.size(), 3u);
  EXPECT_FALSE(score.marks[1].clash || score.marks[1].rawClash || score.marks[1].jump);
  EXPECT_TRUE(score.marks[2].clash && score.marks[2].rawClash);
  EXPECT_EQ(score.jumps, 0);
}

// 0 -> 6 has no relation; a shift of one semitone on either side makes it a wheel step (relation 1),
// and the sum takes the key score of the shifted keys: 50 for the tempo, 50 for the keys.
TEST(ScoreOrders, TheTransitionSumScoresTheShiftedKeys) {
  const OrderScore score =
      scoreOrders(HarmonizeSettings{}, {track("a", 120, 0), track("b", 120, 6)}, {{"a", "b"}})[0];
  ASSERT_EQ(score.keyShifts.size(), 2u);
  EXPECT_EQ(std::abs(score.keyShifts[0]) + std::abs(score.keyShifts[1]), 1);
  EXPECT_EQ(score.rawKeyClashes, 1);
  EXPECT_EQ(score.keyClashes, 0);
  EXPECT_NEAR(score.transitionSum, 0.5 * 100.0 + 0.5 * 100.0 * 1.0, 1e-9);
}

TEST(TempoJump, WindowsFromATable) {
  const struct {
    bool legacyWindow;
    int mode;
    bool fuzzy;
    double band;
    double from;
    double to;
    bool jump;
  } cases[] = {
      {false, mode::balanced, false, 0.06, 100, 106, false},  // exactly at the limit
      {false, mode::balanced, false, 0.06, 100, 107, true},
      {false, mode::balanced, false, 0.06, 106, 100, false},
      {false, mode::balanced, false, 0.0, 100, 100.05, false},  // band 0 acts as 0.001
      {false, mode::balanced, false, 0.0, 100, 100.2, true},
      {true, mode::bpm, false, 0.06, 120, 122, false},
      {true, mode::bpm, false, 0.06, 120, 122.5, true},
      {true, mode::key, false, 0.06, 100, 105, false},
      {true, mode::key, false, 0.06, 100, 107, true},
      {true, mode::balanced, true, 0.06, 120, 125, false},
      {true, mode::balanced, true, 0.06, 120, 126.5, true},
      {true, mode::balanced, false, 0.06, 120, 124, false},
      {true, mode::balanced, false, 0.06, 120, 124.5, true},
      {false, mode::balanced, false, 0.06, 0, 200, false},
      {true, mode::bpm, false, 0.06, 120, -5, false},
  };
  for (const auto& c : cases) {
    HarmonizeSettings settings;
    settings.legacyJumpWindow = c.legacyWindow;
    settings.legacyMode = c.mode;
    settings.fuzzyKeyMatching = c.fuzzy;
    settings.bpmScore.band = c.band;
    EXPECT_EQ(isTempoJump(settings, c.from, c.to), c.jump) << c.from << " -> " << c.to;
  }
}

class PolishOrdersTest : public ::testing::Test {
 protected:
  std::vector<Track> tracks = {track("a", 120, 0), track("b", 122, 7), track("c", 124, 2), track("d", 126, 9),
                               track("e", 128, 4)};
  HarmonizeSettings settings;
};

TEST_F(PolishOrdersTest, ABudgetOfZeroNormalisesOnly) {
  tracks[1].locked = true;  // b and c play together
  settings.lockFirstTrack = true;
  for (const double budget : {0.0, -5.0, std::nan("")}) {
    const std::vector<IdOrder> polished = polishOrders(settings, tracks, {{"e", "b", "d", "a"}}, budget);
    EXPECT_EQ(polished[0], (IdOrder{"a", "e", "b", "c", "d"})) << budget;
  }
}

TEST_F(PolishOrdersTest, RefinementFindsTheRisingOrder) {
  const std::vector<IdOrder> polished = polishOrders(settings, tracks, {{"e", "d", "c", "b", "a"}}, 200.0);
  EXPECT_EQ(polished[0], (IdOrder{"a", "b", "c", "d", "e"}));
}

// Playing a twice (its own key score, 50) beats going back from b to a (218.76 against 258.75):
// refinement keeps the order it was given.
TEST(PolishOrders, AGroupNamedTwiceInARowIsValuedWithItsOwnKeyScore) {
  HarmonizeSettings settings;
  settings.tempoFlow = tempo_flow::none;
  const std::vector<Track> tracks = {track("a", 120, 0), track("b", 140, 7), track("c", 130, 2)};
  EXPECT_EQ(polishOrders(settings, tracks, {{"a", "a", "b"}}, 50.0)[0], (IdOrder{"a", "a", "b"}));
  EXPECT_EQ(polishOrders(settings, tracks, {{"a", "b", "a"}}, 50.0)[0], (IdOrder{"a", "a", "b"}));
}

TEST_F(PolishOrdersTest, FixedEndsStayAtTheEnds) {
  settings.lockFirstTrack = true;
  settings.lockLastTrack = true;
  const IdOrder polished = polishOrders(settings, tracks, {{"e", "c", "a", "b", "d"}}, 50.0)[0];
  ASSERT_EQ(polished.size(), 5u);
  EXPECT_EQ(polished.front(), "a");
  EXPECT_EQ(polished.back(), "e");
}

TEST_F(PolishOrdersTest, OrdersThatDoNotResolveComeBackAsGiven) {
  const std::vector<IdOrder> orders = {{"a", "x", "c"}, {"a", "b", "c", "d", "zz"}};
  const std::vector<IdOrder> polished = polishOrders(settings, tracks, orders, 10.0);
  EXPECT_EQ(polished[0], orders[0]);
  EXPECT_EQ(polished[1], orders[1]);
}

TEST(PolishOrders, OneGroupWithBothLocksIsListedOnce) {
  HarmonizeSettings settings;
  settings.lockFirstTrack = true;
  settings.lockLastTrack = true;
  const std::vector<IdOrder> polished =
      polishOrders(settings, {track("a", 120, 0, true), track("b", 121, 0)}, {{"a"}}, 10.0);
  EXPECT_EQ(polished[0], (IdOrder{"a", "b"}));
}

TEST(PolishOrders, AnEmptyTrackListPolishesEveryOrderToNothing) {
  HarmonizeSettings settings;
  settings.lockFirstTrack = true;
  const std::vector<IdOrder> polished = polishOrders(settings, {}, {{"a", "b"}, {}}, 10.0);
  EXPECT_EQ(polished, (std::vector<IdOrder>{{}, {}}));
}

}  // namespace
}  // namespace tso::harmonize
