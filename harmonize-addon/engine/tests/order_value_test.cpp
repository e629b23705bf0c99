/*
 * Recomputes the value of a group order by hand and compares it with orderValue, then tests the
 * key-shift plan that supplies the key part of that value. A scoring context is built from tracks,
 * turned into value parameters, and applied to an order of group indices. The value is made up of
 * transition scores, a tempo flow term and, where a planner is passed, the plan's key score in
 * place of the raw one. The later tests build a planner directly from keys, so no tempo takes
 * part.
 */
#include "harmonize-addon/engine/scoring/order_value.h"

#include <gtest/gtest.h>

#include <climits>

#include "harmonize-addon/engine/music/key_relation.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/music/tempo_flow.h"
#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

using testing::track;

// The parameters get a raw pointer to the planner that the context owns, so the context has to
// outlive them. A null planner leaves the raw key scores of the matrices in the value.
OrderValueParams paramsOf(const ScoringContext& context, double tempoFlowWeight, bool withPlanner) {
  return orderValueParams(context, tempoFlowWeight, withPlanner ? context.keyShiftPlanner.get() : nullptr);
}

double valueOf(const OrderValueParams& params, const std::vector<int>& order) {
  return orderValue(params, order.data(), static_cast<int>(order.size()));
}

// Tempos 120, 125 and 130 give the positions 0, 0.5 and 1. Keys 0, 7 and 2 are each one wheel step
// apart, so the order 0, 1, 2 has no clash.
class OrderValueTest : public ::testing::Test {
 protected:
  ScoringContext contextWith(int tempoFlow, double priority) {
    HarmonizeSettings settings;
    settings.tempoFlow = tempoFlow;
    settings.priority = priority;
    return buildScoringContext(settings, {track("a", 120, 0), track("b", 125, 7), track("c", 130, 2)});
  }
};

TEST_F(OrderValueTest, SumsTransitionsAndTheTempoFlowTerm) {
  const ScoringContext context = contextWith(tempo_flow::ascending, 0.0);
  const OrderValueParams params = paramsOf(context, 400.0, false);
  const double rising = context.transitions(0, 1) + context.transitions(1, 2);
  // Each position equals its target on the rising curve, so all three groups earn the full 400.
  EXPECT_DOUBLE_EQ(valueOf(params, {0, 1, 2}), 3 * 400.0 + rising);
  // Backwards, only the middle group meets its target; the ascending curve never falls.
  const double falling = context.transitions(2, 1) + context.transitions(1, 0);
  EXPECT_DOUBLE_EQ(valueOf(params, {2, 1, 0}), 400.0 + falling);
}

TEST_F(OrderValueTest, DescentExtrasWhereTheCurveFalls) {
  const ScoringContext context = contextWith(tempo_flow::peak, 0.0);
  const OrderValueParams params = paramsOf(context, 400.0, false);
  // Targets 0, 1, 0: the transition into the last position gets the descent extra.
  const double expected = 400.0 * (1 - 0.0) + 400.0 * (1 - 0.0) + 400.0 * (1 - 0.25) + context.transitions(0, 2) +
                          context.transitions(2, 1) + context.tempoDrops(2, 1);
  // Group 1 stands at 0.5 where the curve wants 0. The miss counts squared, so it earns 400 * (1 -
  // 0.25) = 300.
  EXPECT_DOUBLE_EQ(valueOf(params, {0, 2, 1}), expected);
}

TEST_F(OrderValueTest, NoFlowTermWithoutWeightOrCurve) {
  const ScoringContext flat = contextWith(tempo_flow::none, 0.0);
  const ScoringContext ascending = contextWith(tempo_flow::ascending, 0.0);
  // The curve does not change the matrices, so one expected sum serves both contexts.
  const double transitionsOnly = flat.transitions(2, 0) + flat.transitions(0, 1);
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(flat, 400.0, false), {2, 0, 1}), transitionsOnly);
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(ascending, 0.0, false), {2, 0, 1}), transitionsOnly);
}

TEST_F(OrderValueTest, EmptyAndSingleGroupOrders) {
  const ScoringContext context = contextWith(tempo_flow::descending, 0.5);
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 400.0, true), {}), 0.0);
  // Group 0 is the slowest (position 0); the descending curve wants 1 at the start.
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 400.0, false), {0}), 0.0);
  // Group 2 is the fastest, at position 1, so it meets the target and earns the full 400; group 0
  // misses by 1 and earns 400 * (1 - 1) = 0.
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 400.0, false), {2}), 400.0);
  // A single group has no transition that could clash, so it gets the bonus on top.
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 400.0, true), {2}), 400.0 + context.keyShiftPlanner->clashFreeBonus);
}

TEST_F(OrderValueTest, APlannerReplacesTheRawKeyPart) {
  const ScoringContext context = contextWith(tempo_flow::none, 0.5);
  const std::vector<int> order = {0, 1, 2};
  // A transition score already contains its key score. It has to come out before the plan's score
  // goes in, or the keys would count twice.
  const double tempoPart = context.transitions(0, 1) - context.keyScores(0, 1) + context.transitions(1, 2) -
                           context.keyScores(1, 2);
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 0.0, true), order),
                   tempoPart + planKeyShifts(*context.keyShiftPlanner, order, nullptr));
}

// The matrices hold 0 from a group to itself, so a repeated group adds nothing there; its key part
// comes from the plan alone.
TEST_F(OrderValueTest, AGroupNamedTwiceInARowTakesItsKeyPartFromThePlanOnly) {
  const ScoringContext context = contextWith(tempo_flow::none, 0.5);
  // The repeat stands at the start, at the end and throughout. For 2, 2, 2 the tempo part is 0,
  // and the plan gives 50 + 50 for staying on the key plus the bonus of 150.
  for (const std::vector<int>& order : {std::vector<int>{0, 0, 1}, {1, 2, 2}, {2, 2, 2}}) {
    double tempoPart = 0.0;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto from = static_cast<std::uint64_t>(order[i - 1]);
      const auto to = static_cast<std::uint64_t>(order[i]);
      tempoPart += context.transitions(from, to) - context.keyScores(from, to);
    }
    EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 0.0, true), order),
                     tempoPart + planKeyShifts(*context.keyShiftPlanner, order, nullptr))
        << order[0] << order[1] << order[2];
  }
}

TEST_F(OrderValueTest, FixedEndsAreAddedByTheValue) {
  HarmonizeSettings settings;
  settings.tempoFlow = tempo_flow::none;
  settings.lockFirstTrack = true;
  settings.lockLastTrack = true;
  settings.priority = 0.0;
  const ScoringContext context =
      buildScoringContext(settings, {track("a", 120, 0), track("b", 125, 7), track("c", 130, 2)});
  // The order lists free groups only: {1} is valued as 0, 1, 2, and the empty order still has the
  // step from the fixed first group to the fixed last one.
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 0.0, false), {1}), context.transitions(0, 1) + context.transitions(1, 2));
  EXPECT_DOUBLE_EQ(valueOf(paramsOf(context, 0.0, false), {}), context.transitions(0, 2));
}

// Key scores as the continuous rules make them at priority 0.5.
KeyShiftPlanner plannerFor(std::vector<std::int32_t> keys, std::int32_t maxKeyShift, std::int32_t maxShiftedTracks) {
  const auto keyScore = [](std::int32_t from, std::int32_t to) { return keyRelationScore(from, to, false) * 50.0; };
  // The last two arguments are percentages of the best key score, here 50: a shift by one semitone
  // costs 15 and an order without clashes earns 150.
  return KeyShiftPlanner(keys, keys, keyScore, maxKeyShift, maxShiftedTracks, 30.0, 300.0);
}

TEST(PlanKeyShifts, ClashFreeOrdersKeepTheirKeysAndGetTheBonus) {
  const KeyShiftPlanner planner = plannerFor({0, 7, 30}, 1, 3);
  // The list starts with the wrong length and stale values, so the test shows that the plan
  // replaces the contents and does not add to them.
  std::vector<std::int32_t> shifts = {9, 9};
  // 0 -> 7 scores 50; a transition to an unknown key scores 0 and is no clash.
  EXPECT_DOUBLE_EQ(planKeyShifts(planner, {0, 1, 2}, &shifts), 50.0 + 150.0);
  EXPECT_EQ(shifts, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(planKeyShifts(planner, {1}, &shifts), 150.0);
  EXPECT_EQ(shifts, std::vector<std::int32_t>{0});
  // An order without groups earns no bonus, unlike the single group above.
  EXPECT_DOUBLE_EQ(planKeyShifts(planner, {}, nullptr), 0.0);
}

TEST(PlanKeyShifts, AShiftThatRemovesTheOnlyClashWins) {
  // 0 -> 7 fits, 7 -> 6 clashes; moving the last group up a semitone makes it 7 -> 7.
  const KeyShiftPlanner planner = plannerFor({0, 7, 6}, 1, 3);
  std::vector<std::int32_t> shifts;
  // Shifting yields 235, against 50 for leaving the clash: the second transition gains 50 and the
  // bonus 150, for a penalty of 15.
  EXPECT_DOUBLE_EQ(planKeyShifts(planner, {0, 1, 2}, &shifts), 50.0 + 50.0 - 15.0 + 150.0);
  EXPECT_EQ(shifts, (std::vector<std::int32_t>{0, 0, 1}));
}

TEST(PlanKeyShifts, LimitsThatForbidShiftingKeepTheClash) {
  std::vector<std::int32_t> shifts;
  // Either limit at zero rules out shifting by itself. The clash then scores 0 and costs the
  // bonus, which leaves the 50 of 0 -> 7.
  EXPECT_DOUBLE_EQ(planKeyShifts(plannerFor({0, 7, 6}, 0, 3), {0, 1, 2}, &shifts), 50.0);
  EXPECT_EQ(shifts, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(planKeyShifts(plannerFor({0, 7, 6}, 1, 0), {0, 1, 2}, &shifts), 50.0);
  EXPECT_EQ(shifts, (std::vector<std::int32_t>{0, 0, 0}));
}

TEST(PlanKeyShifts, AnyShiftedTrackLimitGivesTheSamePlanWithoutHugeTables) {
  const std::vector<int> order = {0, 1, 2, 3, 4, 5};
  std::vector<std::int32_t> bounded;
  std::vector<std::int32_t> unbounded;
  // Six groups can have at most six shifted ones, so a limit of 6 already restricts nothing and
  // must match INT_MAX.
  const double expected = planKeyShifts(plannerFor({0, 6, 1, 7, 2, 8}, 2, 6), order, &bounded);
  EXPECT_DOUBLE_EQ(planKeyShifts(plannerFor({0, 6, 1, 7, 2, 8}, 2, INT_MAX), order, &unbounded), expected);
  EXPECT_EQ(unbounded, bounded);
}

// The value alone is worked out without keeping the way back; it must be the very value of a plan that
// keeps it, on random keys (some unknown) under several limits and order lengths, in one thread's
// scratch used by calls of both kinds in turn.
TEST(PlanKeyShifts, TheValueAloneEqualsTheValueOfThePlan) {
  struct Limits {
    std::int32_t maxKeyShift;
    std::int32_t maxShiftedTracks;
  };
  // The fixed seed makes keys and orders the same on each run, so a failure can be repeated.
  LinearCongruentialGenerator random(52);
  for (const Limits limits : {Limits{0, 3}, Limits{1, 3}, Limits{1, 0}, Limits{2, 6}, Limits{11, 4}}) {
    // The lengths grow to 1500 and then fall to 30, so a short order also runs after a much longer
    // one and must not pick up its leftovers.
    for (const int length : {2, 9, 300, 1500, 30}) {
      std::vector<std::int32_t> keys;
      // Draws give keys from -1 to 24, where -1 is an unknown key.
      for (int g = 0; g < length; ++g) keys.push_back(static_cast<std::int32_t>(random.draw() % 26) - 1);
      const KeyShiftPlanner planner = plannerFor(keys, limits.maxKeyShift, limits.maxShiftedTracks);
      std::vector<int> order(static_cast<std::size_t>(length));
      for (int g = 0; g < length; ++g) order[static_cast<std::size_t>(g)] = g;
      // Shuffles from the back by swapping each place with a random one at or before it, so each
      // group still occurs exactly once.
      for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.draw() % i]);
      std::vector<std::int32_t> shifts;
      const double planned = planKeyShifts(planner, order, &shifts);
      // The comparison is exact, without the rounding tolerance of EXPECT_DOUBLE_EQ: both ways of
      // working must give the identical double.
      EXPECT_EQ(planKeyShifts(planner, order, nullptr), planned)
          << "shift " << limits.maxKeyShift << ", tracks " << limits.maxShiftedTracks << ", length " << length;
      // Planning again after the value-only call shows that this call left nothing behind that
      // alters a full plan.
      EXPECT_EQ(planKeyShifts(planner, order, &shifts), planned);
      EXPECT_EQ(shifts.size(), order.size());
    }
  }
}

}  // namespace
}  // namespace tso::harmonize
