#include "harmonize-addon/engine/search/striped_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/search/order_refinement.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/settings_codes.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

std::vector<Track> randomCrate(int size, std::uint64_t seed) {
  LinearCongruentialGenerator random(seed);
  std::vector<Track> crate;
  for (int i = 0; i < size; ++i) {
    crate.push_back(testing::track("t" + std::to_string(i), 100.0 + static_cast<double>(random.draw() % 4000) / 100.0,
                                   static_cast<int>(random.draw() % 24)));
  }
  return crate;
}

// Every move is valued by the terms it changes only; what the moves gained must add up to what the
// full valuation says, or the search climbs a different value than it reports. Several threads work
// on stripes of one order, so the order must also still hold every group once.
TEST(StripedSearch, GainsOfItsMovesAddUpToTheOrdersValue) {
  const struct {
    int groups;
    int threads;
    std::int32_t tempoFlow;  // ascending never falls, descending always does, peak and crownDrop in part
    bool lockEnds;
  } cases[] = {{12, 1, tempo_flow::ascending, false}, {12, 1, tempo_flow::peak, true},
               {400, 4, tempo_flow::ascending, true}, {400, 4, tempo_flow::crownDrop, false},
               {400, 3, tempo_flow::none, true},      {150, 8, tempo_flow::peak, true},
               {300, 2, tempo_flow::descending, false},
               // Enough groups that the stripes read a band around each rank instead of a renumbered copy.
               {3000, 8, tempo_flow::peak, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.groups << " groups, " << c.threads << " threads, flow " << c.tempoFlow);
    HarmonizeSettings settings;
    settings.tempoFlow = c.tempoFlow;
    settings.lockFirstTrack = c.lockEnds;
    settings.lockLastTrack = c.lockEnds;
    const ScoringContext context = buildScoringContext(settings, randomCrate(c.groups, 31));
    const OrderValueParams plain = orderValueParams(context, settings.tempoFlowWeight, nullptr);
    std::vector<int> start(context.freeGroups.begin(), context.freeGroups.end());
    shuffleOrder(start, 5);

    // The first epoch waits for every thread, so on a machine busy with other jobs a short limit can
    // pass before the last one starts, or before the calling thread takes a step; a search that did
    // nothing of either is then made again with a longer one.
    std::optional<StripedSearch> search;
    std::atomic<std::int64_t> orderings{0};
    std::atomic<std::int64_t> transitions{0};
    int ticks = 0;
    for (double limitMs = 250.0; (orderings.load() == 0 || ticks == 0) && limitMs <= 4000.0; limitMs *= 4.0) {
      search.emplace(plain, start);
      search->run(c.threads, monotonicNowMs() + limitMs, startStdThread, [&] { ++ticks; }, orderings, transitions);
    }

    std::vector<int> found = search->order();
    const double startValue = orderValue(plain, start.data(), static_cast<int>(start.size()));
    const double foundValue = orderValue(plain, found.data(), static_cast<int>(found.size()));
    EXPECT_GT(search->gained(), 0.0);
    EXPECT_NEAR(foundValue, startValue + search->gained(), 1e-6 * std::fabs(foundValue));
    EXPECT_GT(orderings.load(), 0);
    EXPECT_GT(transitions.load(), 0);
    EXPECT_GT(ticks, 0);
    std::sort(found.begin(), found.end());
    std::sort(start.begin(), start.end());
    EXPECT_EQ(found, start);
  }
}

TEST(StripedSearch, APassedDeadlineLeavesTheOrderAsGiven) {
  const ScoringContext context = buildScoringContext(HarmonizeSettings{}, randomCrate(300, 3));
  const OrderValueParams plain = orderValueParams(context, 400.0, nullptr);
  std::vector<int> start(context.freeGroups.begin(), context.freeGroups.end());
  shuffleOrder(start, 9);
  StripedSearch search(plain, start);
  std::atomic<std::int64_t> orderings{0};
  std::atomic<std::int64_t> transitions{0};
  search.run(4, monotonicNowMs() - 1.0, startStdThread, {}, orderings, transitions);
  EXPECT_EQ(search.order(), start);
  EXPECT_EQ(search.gained(), 0.0);
}

}  // namespace
}  // namespace tso::harmonize
