/*
 * Checks how a list of tracks becomes a play order, at two depths. Some cases stop after
 * prepareHarmonizeV2 and compare the clusters that buildClusters cuts from the prepared state. The
 * others call runHarmonizeV2 and compare the returned ids or the progress reports. Tracks are
 * mostly given out of tempo order, so an expected list in tempo order shows that sorting took
 * place.
 */
#include "harmonize-addon/engine/clusters/harmonize_v2.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/tests/test_tracks.h"

namespace tso::harmonize {
namespace {

using testing::track;
using Ids = std::vector<std::string>;

HarmonizeV2Settings v2Settings(int mode, double timeLimit) {
  HarmonizeV2Settings settings;
  settings.mode = mode;
  settings.timeLimit = timeLimit;
  return settings;
}

// Names each group by its first track, so a group of several tracks would show as one id. The ids
// are copied out, so the result outlives a temporary state passed by the caller.
std::vector<Ids> clusterIds(const HarmonizeV2State& state) {
  std::vector<Ids> clusters;
  for (const auto& cluster : buildClusters(state)) {
    Ids ids;
    for (const TrackGroup* group : cluster) ids.push_back(group->tracks.front().id);
    clusters.push_back(ids);
  }
  return clusters;
}

// All four share key 0, which leaves tempo as the only difference between them.
const std::vector<Track> twoTempoBands = {track("111", 111, 0), track("100", 100, 0), track("110", 110, 0),
                                          track("101", 101, 0)};

TEST(HarmonizeV2, BpmModeCutsClustersAtTheTolerance) {
  const HarmonizeV2State state = prepareHarmonizeV2(v2Settings(mode::bpm, 100), twoTempoBands, {});
  EXPECT_DOUBLE_EQ(state.bpmTolerance, 2.0);
  // Sorted, the steps are 1, 9 and 1 BPM. Only the 9 exceeds the tolerance of 2, so the single cut
  // falls between 101 and 110.
  EXPECT_EQ(clusterIds(state), (std::vector<Ids>{{"100", "101"}, {"110", "111"}}));

  const HarmonizeV2State keyMode = prepareHarmonizeV2(v2Settings(mode::key, 100), twoTempoBands, {});
  EXPECT_EQ(clusterIds(keyMode), (std::vector<Ids>{{"100", "101", "110", "111"}}));

  // With a priority of 0.5, the same mode and tracks stay in one cluster despite the 9 BPM step.
  HarmonizeV2Settings withPriority = v2Settings(mode::bpm, 100);
  withPriority.priority = 0.5;
  EXPECT_EQ(clusterIds(prepareHarmonizeV2(withPriority, twoTempoBands, {})).size(), 1u);
}

TEST(HarmonizeV2, ClustersPlayInTempoOrderWithEqualShares) {
  std::vector<double> reportTimes;
  const Ids order = runHarmonizeV2(v2Settings(mode::bpm, 100), twoTempoBands,
                                   [&](const ProgressReport& report) { reportTimes.push_back(report.progress); });
  EXPECT_EQ(order, (Ids{"100", "101", "110", "111"}));
  // One report at the start and two per solved cluster; none carries an order.
  EXPECT_GE(reportTimes.size(), 5u);
}

TEST(HarmonizeV2, LockedEndsStayInPlace) {
  HarmonizeV2Settings settings = v2Settings(mode::key, 50);
  settings.lockFirstTrack = true;
  const Ids order = runHarmonizeV2(settings, {track("fast", 140, 0), track("slow", 100, 0), track("mid", 120, 0)}, {});
  // By tempo, 140 would come last, so the lock outranks the tempo order.
  EXPECT_EQ(order.front(), "fast");
  EXPECT_EQ(order.size(), 3u);

  // lockFirstTrack is still set from above, so both ends are locked from here on.
  settings.lockLastTrack = true;
  EXPECT_EQ(runHarmonizeV2(settings, {track("a", 120, 0, true), track("b", 90, 0)}, {}), (Ids{"a", "b"}));
  // Neither track carries its own lock here. The two settings alone split them, where key mode
  // would otherwise give one cluster.
  EXPECT_EQ(clusterIds(prepareHarmonizeV2(settings, {track("a", 120, 0), track("b", 90, 0)}, {})),
            (std::vector<Ids>{{"a"}, {"b"}}));
}

TEST(HarmonizeV2, ASingleGroupClusterIsTheFixedLastNodeOfTheClusterBefore) {
  // 100 and 101 form a cluster; 130 stands alone after it and is placed once.
  const Ids order = runHarmonizeV2(v2Settings(mode::bpm, 60),
                                   {track("130", 130, 0), track("101", 101, 0), track("100", 100, 0)}, {});
  EXPECT_EQ(order, (Ids{"100", "101", "130"}));
}

TEST(HarmonizeV2, NoTimeKeepsTheTempoOrder) {
  const Ids order = runHarmonizeV2(v2Settings(mode::key, 0),
                                   {track("c", 128, 6), track("a", 120, 1), track("b", 124, 11)}, {});
  EXPECT_EQ(order, (Ids{"a", "b", "c"}));
}

TEST(HarmonizeV2, KeysDecideWithinACluster) {
  // One cluster in "key" mode with equal tempos: 0 and 2 are two wheel steps apart and meet only
  // through 7, which lies between them, so 7 goes in the middle (the given order has it last).
  const Ids order = runHarmonizeV2(v2Settings(mode::key, 100),
                                   {track("two", 120, 2), track("zero", 120, 0), track("seven", 120, 7)}, {});
  // Stops the test before order[1] could read past a short result. The ends are left unchecked
  // because both directions pass through 7.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1], "seven");
}

TEST(HarmonizeV2, EmptyAndAllLockedInputs) {
  int reports = 0;
  EXPECT_TRUE(runHarmonizeV2(v2Settings(mode::balanced, 50), {}, [&](const ProgressReport&) { ++reports; }).empty());
  EXPECT_EQ(reports, 1);
  // x and y keep their given places although 140 comes before 90, which leaves z only the last
  // one.
  EXPECT_EQ(runHarmonizeV2(v2Settings(mode::balanced, 50), {track("x", 140, 0, true), track("y", 90, 0, true), track("z", 100, 0)}, {}),
            (Ids{"x", "y", "z"}));
}

TEST(HarmonizeV2, AnExceptionOfTheProgressFunctionEndsTheRun) {
  // The function throws on every call, so the first report already ends the run and the exception
  // reaches the caller.
  EXPECT_THROW(runHarmonizeV2(v2Settings(mode::key, 50), twoTempoBands,
                              [](const ProgressReport&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

TEST(HarmonizeV2, ReportsAreThrottledAndCarryNoOrder) {
  std::vector<double> times;
  std::vector<ProgressReport> reports;
  runHarmonizeV2(v2Settings(mode::key, 300), twoTempoBands, [&](const ProgressReport& report) {
    times.push_back(monotonicNowMs());
    reports.push_back(report);
  });
  int unforcedGaps = 0;
  // Starts at 1 because each gap needs a predecessor; a single report gives no gap.
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] - times[i - 1] < 99.0) ++unforcedGaps;
  }
  EXPECT_LE(unforcedGaps, 3);  // only the forced reports come closer together
  for (const ProgressReport& report : reports) EXPECT_TRUE(report.order.empty());
  EXPECT_GT(reports.back().mixesMade, 1);
}

}  // namespace
}  // namespace tso::harmonize
