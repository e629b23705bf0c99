#include "harmonize-addon/engine/search/harmonize_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>

#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/scoring/order_scoring.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/music/tempo_flow.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

using testing::track;
using Ids = std::vector<std::string>;

// Tempos rise by 2 BPM and every key is one step up the wheel from the one before: in this order the
// crate is perfect in key, tempo and tempo flow. The list is handed over shuffled.
std::vector<Track> risingCrate() {
  return {track("d", 126, 9), track("a", 120, 0), track("f", 130, 11), track("c", 124, 2), track("e", 128, 4),
          track("b", 122, 7)};
}
const Ids risingOrder = {"a", "b", "c", "d", "e", "f"};

// A crate too large for the phases' full valuations, the same for equal seeds.
std::vector<Track> largeCrate(int size, std::uint64_t seed) {
  LinearCongruentialGenerator random(seed);
  std::vector<Track> crate;
  for (int i = 0; i < size; ++i) {
    crate.push_back(track("t" + std::to_string(i), 100.0 + static_cast<double>(random.draw() % 4000) / 100.0,
                          static_cast<int>(random.draw() % 24)));
  }
  return crate;
}

HarmonizeSettings quickSettings(double timeLimit, int threads = 1, int variations = 1) {
  HarmonizeSettings settings;
  settings.timeLimit = timeLimit;
  settings.threads = threads;
  settings.variations = variations;
  return settings;
}

// The best value over every order of the free groups, and the orders that reach it.
struct Optimum {
  double value = -1e300;
  std::set<Ids> orders;
};

Optimum exhaustiveOptimum(const HarmonizeSettings& settings, const std::vector<Track>& tracks) {
  const ScoringContext context = buildScoringContext(settings, tracks);
  const OrderValueParams params = orderValueParams(context, settings.tempoFlowWeight, context.keyShiftPlanner.get());
  std::vector<int> order(context.freeGroups.begin(), context.freeGroups.end());
  Optimum optimum;
  do {
    const double value = orderValue(params, order.data(), static_cast<int>(order.size()));
    if (value > optimum.value + 1e-9) {
      optimum.value = value;
      optimum.orders.clear();
    }
    if (std::fabs(value - optimum.value) <= 1e-9) optimum.orders.insert(expandOrder(context, order));
  } while (std::next_permutation(order.begin(), order.end()));
  return optimum;
}

TEST(HarmonizeSearch, NoTracksGiveOneEmptyResultWithoutReports) {
  int reports = 0;
  const std::vector<HarmonizeResult> results =
      harmonizeVariations(quickSettings(50, 1, 3), {}, [&](const ProgressReport&) { ++reports; });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].label, "best overall");
  EXPECT_TRUE(results[0].order.empty());
  EXPECT_TRUE(results[0].keyShifts.empty());
  EXPECT_EQ(results[0].score, 0.0);
  EXPECT_EQ(results[0].combinationsTried, 0);
  EXPECT_EQ(results[0].similarityToMain, 1.0);
  EXPECT_EQ(reports, 0);
}

TEST(HarmonizeSearch, OneGroupIsReturnedAsGiven) {
  int reports = 0;
  const std::vector<HarmonizeResult> results = harmonizeVariations(
      quickSettings(50), {track("x", 130, 3, true), track("y", 90, 6, true), track("z", 100, 1)},
      [&](const ProgressReport&) { ++reports; });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].order, (Ids{"x", "y", "z"}));
  EXPECT_EQ(results[0].keyShifts, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(reports, 0);
}

TEST(HarmonizeSearch, TwoFixedGroupsLeaveNothingToOrder) {
  HarmonizeSettings settings = quickSettings(60);
  settings.lockFirstTrack = true;
  settings.lockLastTrack = true;
  const double started = monotonicNowMs();
  const std::vector<HarmonizeResult> results =
      harmonizeVariations(settings, {track("late", 130, 0), track("early", 100, 7)}, {});
  EXPECT_GE(monotonicNowMs() - started, 50.0);  // the phases still take their time
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].order, (Ids{"late", "early"}));
}

TEST(HarmonizeSearch, WithoutTimeTheStartOrderIsTheAnswer) {
  const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(0), risingCrate(), {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].order, risingOrder);  // the ascending start order already sorts by tempo
}

TEST(HarmonizeSearch, ALimitWithoutTimeReportsItsBudgetUsedUp) {
  for (const double timeLimit : {0.0, -5.0, std::nan("")}) {
    std::vector<double> shares;
    harmonizeVariations(quickSettings(timeLimit), risingCrate(), [&](const ProgressReport& report) {
      shares.push_back(report.progress);
    });
    ASSERT_FALSE(shares.empty());
    for (const double share : shares) EXPECT_EQ(share, 1.0) << timeLimit;
  }
}

TEST(HarmonizeSearch, FindsTheKnownBestOrder) {
  for (const int threads : {1, 4}) {
    const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(300, threads), risingCrate(), {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].order, risingOrder) << threads << " threads";
    EXPECT_EQ(results[0].keyShifts, std::vector<std::int32_t>(6, 0));
    EXPECT_GT(results[0].orderingsRefined, 0);
    EXPECT_GE(results[0].transitionsEvaluated, results[0].orderingsRefined);
  }
}

TEST(HarmonizeSearch, ReachesTheExhaustiveOptimumOfSmallCrates) {
  // Keys and tempos that pull against each other, with a locked pair and a peak-shaped tempo flow.
  const std::vector<Track> crate = {track("1", 124, 5),  track("2", 118, 16, true), track("3", 121, 4),
                                    track("4", 127, 9),  track("5", 119, 21),       track("6", 131, 1),
                                    track("7", 125, 14), track("8", 122, 0)};
  for (const int flow : {tempo_flow::peak, tempo_flow::none}) {
    HarmonizeSettings settings = quickSettings(400);
    settings.tempoFlow = flow;
    settings.lockFirstTrack = true;
    const Optimum optimum = exhaustiveOptimum(settings, crate);
    const std::vector<HarmonizeResult> results = harmonizeVariations(settings, crate, {});
    EXPECT_NEAR(results[0].score, optimum.value, 1e-9) << "flow " << flow;
    EXPECT_EQ(optimum.orders.count(results[0].order), 1u) << "flow " << flow;
    EXPECT_EQ(results[0].order.front(), "1");
  }
}

TEST(HarmonizeSearch, VariationsAreDistinctAndLabelledInOrder) {
  const std::vector<Track> crate = {track("a", 120, 0), track("b", 126, 6), track("c", 122, 7), track("d", 124, 1),
                                    track("e", 128, 2), track("f", 121, 8), track("g", 127, 3)};
  for (const int threads : {1, 3}) {
    const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(400, threads, 4), crate, {});
    ASSERT_GE(results.size(), 1u);
    ASSERT_LE(results.size(), 4u);
    EXPECT_EQ(results[0].label, "best overall");
    EXPECT_EQ(results[0].similarityToMain, 1.0);
    std::set<Ids> orders;
    std::size_t rank = 0;
    for (const HarmonizeResult& result : results) {
      EXPECT_TRUE(orders.insert(result.order).second) << "duplicate order";
      const std::size_t labelRank = result.label == "best overall"       ? 0
                                    : result.label == "tightest mixing"  ? 1
                                    : result.label == "best tempo story" ? 2
                                    : result.label == "different mix"    ? 3
                                                                         : 99;
      EXPECT_LT(labelRank, 99u) << result.label;
      EXPECT_GE(labelRank, rank) << result.label;
      rank = labelRank;
      EXPECT_GE(result.similarityToMain, 0.0);
      EXPECT_LE(result.similarityToMain, 1.0);
      EXPECT_EQ(result.order.size(), crate.size());
      EXPECT_EQ(result.combinationsTried, results[0].combinationsTried);
      EXPECT_EQ(result.orderingsRefined, results[0].orderingsRefined);
    }
  }
}

TEST(HarmonizeSearch, TwoVariationsSingleThreadedNeverTellTheTempoStory) {
  const std::vector<Track> crate = {track("a", 120, 0), track("b", 126, 6), track("c", 122, 7), track("d", 124, 1),
                                    track("e", 128, 2)};
  const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(200, 1, 2), crate, {});
  ASSERT_LE(results.size(), 2u);
  if (results.size() == 2) {
    EXPECT_NE(results[1].label, "best tempo story");
  }
}

TEST(HarmonizeSearch, AskingForCountlessVariationsStillEndsInTime) {
  const double started = monotonicNowMs();
  const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(100, 1, INT32_MAX), risingCrate(), {});
  EXPECT_LT(monotonicNowMs() - started, 1000.0);
  EXPECT_GT(results.size(), 3u);
  EXPECT_LE(results.size(), 720u);  // never more than the distinct orders of six groups
}

TEST(HarmonizeSearch, ProgressComesOnTheCallingThreadWithOrders) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : {1, 4}) {
    std::vector<ProgressReport> reports;
    harmonizeVariations(quickSettings(250, threads), risingCrate(), [&](const ProgressReport& report) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      reports.push_back(report);
    });
    ASSERT_GE(reports.size(), 3u);
    // The first report shows the free groups in input order.
    EXPECT_EQ(reports.front().order, (Ids{"d", "a", "f", "c", "e", "b"}));
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].progress, reports[i - 1].progress);
      EXPECT_GE(reports[i].orderingsRefined, reports[i - 1].orderingsRefined);
    }
    EXPECT_GE(reports.back().progress, 0.9);
    EXPECT_LE(reports.back().progress, 1.0);
    if (threads == 1) {
      EXPECT_EQ(reports.back().order, risingOrder);
    } else {
      EXPECT_TRUE(reports.back().order.empty());
    }
  }
}

TEST(HarmonizeSearch, ACallbackThatThrowsIsCalledOnceAndTheSearchGoesOn) {
  int calls = 0;
  const std::vector<HarmonizeResult> results = harmonizeVariations(quickSettings(150, 2), risingCrate(), [&](const ProgressReport&) {
    ++calls;
    throw std::runtime_error("callback failed");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(results[0].order, risingOrder);
}

TEST(HarmonizeSearch, AThreadThatCannotStartIsReportedAfterTheOthersAreJoined) {
  // The small crate runs the phases with their workers, the large one the stripes.
  for (const std::vector<Track>& crate : {risingCrate(), largeCrate(1000, 7)}) {
    SCOPED_TRACE(crate.size());
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    const ThreadStarter failOnThird = [&](std::function<void()> body) {
      if (started.load() == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread([body = std::move(body), &finished] {
        body();
        ++finished;
      });
    };
    try {
      harmonizeVariations(quickSettings(5000, 8), crate, {}, failOnThird);
      FAIL() << "the search did not report the thread";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::resource_unavailable_try_again));
      EXPECT_NE(std::string(error.what()).find("search thread could not be started"), std::string::npos);
    }
    EXPECT_EQ(finished.load(), 2);
  }
}

// A search told to stop (its caller is going away) returns what it has at once, long before a limit
// of a minute: told before it starts or at its first report, on one thread and on several, for the
// phases with variations and for the stripes of a large crate. Its main order still holds every track.
TEST(HarmonizeSearch, ASearchToldToStopReturnsLongBeforeItsLimit) {
  constexpr double limit = 60000.0;
  const struct {
    std::vector<Track> crate;
    int threads;
    int variations;
    bool stopBeforeStart;
  } cases[] = {{risingCrate(), 1, 3, false}, {risingCrate(), 4, 3, false}, {largeCrate(300, 5), 1, 1, false},
               {largeCrate(300, 5), 4, 1, false}, {largeCrate(300, 5), 4, 1, true}, {risingCrate(), 4, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.crate.size() << " tracks, " << c.threads << " threads, stop "
                                      << (c.stopBeforeStart ? "before the start" : "at the first report"));
    std::atomic<bool> stop{c.stopBeforeStart};
    const ProgressFunction stopAtFirstReport = [&](const ProgressReport&) { stop.store(true); };
    const double started = monotonicNowMs();
    const std::vector<HarmonizeResult> results =
        harmonizeVariationsUntilStopped(quickSettings(limit, c.threads, c.variations), c.crate, stopAtFirstReport, stop);
    EXPECT_LT(monotonicNowMs() - started, limit / 2);
    ASSERT_FALSE(results.empty());
    Ids order = results.front().order;
    std::sort(order.begin(), order.end());
    Ids ids;
    for (const Track& t : c.crate) ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(order, ids);
  }
  // The flag binds only the search's own threads: this thread's clock reads the time again.
  EXPECT_TRUE(std::isfinite(monotonicNowMs()));
}

// Large crates are searched in stripes by moves valued from the terms they change: the result must
// still hold every track once, keep the fixed ends, carry the value scoreOrders gives its order, and
// beat the start order, on one thread and on several, with a tempo curve that rises and one that falls.
TEST(HarmonizeSearch, LargeCratesComeBackWholeAndScoredAsScoreOrdersScoresThem) {
  const std::vector<Track> crate = largeCrate(300, 11);
  const struct {
    int threads;
    std::int32_t tempoFlow;
    bool lockEnds;
  } cases[] = {{1, tempo_flow::ascending, false}, {4, tempo_flow::ascending, true}, {4, tempo_flow::peak, false},
               {3, tempo_flow::crownDrop, true}};
  const std::thread::id caller = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, flow " << c.tempoFlow << ", ends " << c.lockEnds);
    // Long enough that the threads get to work on a machine busy with other jobs.
    HarmonizeSettings settings = quickSettings(600, c.threads);
    settings.tempoFlow = c.tempoFlow;
    settings.lockFirstTrack = c.lockEnds;
    settings.lockLastTrack = c.lockEnds;
    int reports = 0;
    const ProgressFunction progress = [&](const ProgressReport& report) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      if (!report.order.empty()) {
        EXPECT_EQ(report.order.size(), crate.size());
      }
      ++reports;
    };
    const std::vector<HarmonizeResult> results = harmonizeVariations(settings, crate, progress);
    ASSERT_EQ(results.size(), 1u);
    const Ids& order = results.front().order;

    Ids sortedOrder = order;
    std::sort(sortedOrder.begin(), sortedOrder.end());
    Ids ids;
    for (const Track& t : crate) ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(sortedOrder, ids);
    if (c.lockEnds) {
      EXPECT_EQ(order.front(), crate.front().id);
      EXPECT_EQ(order.back(), crate.back().id);
    }
    EXPECT_EQ(results.front().score, scoreOrders(settings, crate, {order}).front().total);

    const ScoringContext context = buildScoringContext(settings, crate);
    const OrderValueParams params = orderValueParams(context, settings.tempoFlowWeight, context.keyShiftPlanner.get());
    const std::vector<int> start = buildTempoOrder(context.freeGroups, context.tempoPositions, *context.tempoCurve,
                                                   context.groupCount, context.fixedFirst >= 0 ? 1 : 0);
    EXPECT_GT(results.front().score, orderValue(params, start.data(), static_cast<int>(start.size())));
    EXPECT_GT(results.front().orderingsRefined, 0);
    EXPECT_GE(reports, 2);
  }
}

TEST(BuildTempoOrder, SlowestGroupsGoWhereTheCurveIsLowest) {
  const std::vector<std::int32_t> freeGroups = {0, 1, 2, 3, 4};
  const std::vector<double> positions = {0.5, 0.0, 1.0, 0.25, 0.75};  // slowest first: 1 3 0 4 2
  EXPECT_EQ(buildTempoOrder(freeGroups, positions, tempoFlowCurve(tempo_flow::ascending), 5, 0),
            (std::vector<int>{1, 3, 0, 4, 2}));
  EXPECT_EQ(buildTempoOrder(freeGroups, positions, tempoFlowCurve(tempo_flow::descending), 5, 0),
            (std::vector<int>{2, 4, 0, 3, 1}));
  // Peak targets 0, .5, 1, .5, 0: the two slowest at the ends, the fastest in the middle.
  EXPECT_EQ(buildTempoOrder(freeGroups, positions, tempoFlowCurve(tempo_flow::peak), 5, 0),
            (std::vector<int>{1, 0, 2, 4, 3}));
  EXPECT_EQ(buildTempoOrder(freeGroups, positions, tempoFlowCurve(tempo_flow::none), 5, 0),
            (std::vector<int>{1, 3, 0, 4, 2}));
  // Equal tempos keep ascending group order.
  EXPECT_EQ(buildTempoOrder({0, 1, 2}, {0.5, 0.5, 0.5}, tempoFlowCurve(tempo_flow::peak), 3, 0),
            (std::vector<int>{0, 2, 1}));
}

TEST(BuildTempoOrder, AFixedFirstGroupShiftsTheCurve) {
  // Groups 1..3 follow a fixed group 0: on a peak over four positions their targets are 2/3, 2/3 and 0,
  // so the slowest free group goes last.
  const std::vector<double> positions = {0.0, 0.0, 1.0, 0.5};
  EXPECT_EQ(buildTempoOrder({1, 2, 3}, positions, tempoFlowCurve(tempo_flow::peak), 4, 1), (std::vector<int>{3, 2, 1}));
}

TEST(SearchThreadCount, FollowsTheThreadsSetting) {
  const struct {
    int threads;
    unsigned hardware;
    int expected;
  } cases[] = {{1, 16, 1}, {2, 16, 2}, {64, 16, 64}, {65, 16, 64}, {100, 2, 64}, {0, 2, 2},
               {0, 0, 2},  {-3, 1, 2}, {0, 3, 2},    {0, 16, 15},  {0, 200, 64}};
  for (const auto& c : cases) EXPECT_EQ(searchThreadCount(c.threads, c.hardware), c.expected) << c.threads;
}

}  // namespace
}  // namespace tso::harmonize
