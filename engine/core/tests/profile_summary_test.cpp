/*
 * Tests how a full CPU report is condensed into the short summary of a run. Most tests pass
 * summarize a small hand-made report whose sums can be worked out by hand; one passes it the
 * output of analyze, so that a mismatch between the two JSON layouts shows up.
 */
#include "engine/core/profile/profile_summary.h"

#include <gtest/gtest.h>

#include "engine/core/profile/cpu_view.h"
#include "engine/core/tests/cpu_view_values.h"

namespace {

using namespace cpu_view_test;

// A report with categories whose per-bin cores (percent of one core) are given.
json reportWithCores(const std::vector<std::vector<int>>& cores) {
  // The categories differ only in name and bins, so each summed figure is the constant times their
  // number. The wallShare member is there to show that the summary leaves it out.
  json categories = json::array();
  for (std::size_t i = 0; i < cores.size(); ++i) {
    categories.push_back(json{{"name", "c" + std::to_string(i)},
                              {"seconds", 1.5},
                              {"peakCores", 0.5},
                              {"spin", 0.25},
                              {"untraced", 0.125},
                              {"wallShare", 9.0},
                              {"cores", cores[i]}});
  }
  return json{{"wall", 2.0}, {"categories", categories}, {"cores", {{"logical", 4u}, {"kinds", "PPEE"}}},
              {"migrations", 3u}, {"overhead", {{"share", 0.01}}}, {"memory", json::object()}};
}

TEST(ProfileSummary, AnEmptyReportGivesTheRunAlone) {
  const json run = {{"mode", "live"}, {"seconds", 1.5}};
  // Without any report data no empty cpu or memory section is made up; only the version and the
  // run remain.
  EXPECT_EQ(cpuview::summarize(json::object(), run), json({{"profile", 1}, {"run", run}}));
}

TEST(ProfileSummary, CoresAreSummedAcrossCategoriesPerBin) {
  const json summary = cpuview::summarize(reportWithCores({{50, 100, 25}, {50}}), json::object());
  const json& cpu = summary["cpu"];
  EXPECT_EQ(cpu["seconds"], 3.0);
  // Two categories of 1.5 seconds make 3.0 CPU seconds, over a wall time of 2.0.
  EXPECT_EQ(cpu["averageCores"], 1.5);
  EXPECT_EQ(cpu["peakCores"], 1.0);  // bins 1.0, 1.0, 0.25: the shorter category adds to the first bin only
  EXPECT_EQ(cpu["spin"], 0.5);
  EXPECT_EQ(cpu["untraced"], 0.25);
  EXPECT_EQ(cpu["inTasks"], 0.0);
  EXPECT_EQ(cpu["migrations"], 3u);
  EXPECT_EQ(cpu["categories"]["c1"], json({{"seconds", 1.5}, {"peakCores", 0.5}, {"spin", 0.25}, {"untraced", 0.125}}));
  EXPECT_EQ(summary["machine"], json({{"logical", 4u}}));
  EXPECT_EQ(summary["memory"], json::object());
  // Sections absent from a report that has data come out as an empty object or array.
  EXPECT_EQ(summary["criticalPath"], json::object());
  EXPECT_EQ(summary["slowest"], json::array());
  EXPECT_EQ(summary["overhead"], json({{"share", 0.01}}));

  const struct {
    int bins;
    // The figure is the bin at 95 percent of the count, from 0 in ascending order: of 20 bins that
    // is bin 19 with 0.19 cores, of 100 it is bin 95. A single bin is its own percentile.
    double p95;
  } cases[] = {{20, 0.19}, {100, 0.95}, {1, 0.0}};
  for (const auto& c : cases) {
    std::vector<int> cores;
    for (int i = 0; i < c.bins; ++i) cores.push_back(i);  // bin i uses i percent of a core
    EXPECT_EQ(cpuview::summarize(reportWithCores({cores}), json::object())["cpu"]["p95Cores"], c.p95) << c.bins;
  }
}

TEST(ProfileSummary, TheViewOfARealAnalysisIsCondensed) {
  cpu::Recording recording = samplesAt({0.0, 1.0});
  recording.threads.push_back(series(1, "tso.render", 0, {0.0, 0.5}));
  // Category 0 appears below as "sources". A megabyte is 1,000,000 bytes in the summary, so these
  // become 2.0 and 9.0.
  recording.memory[1].categoryPeak[0] = 2'000'000;
  recording.memory[1].footprint = 9'000'000;
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 1, "tso.render"));
  // The last two values are the CPU clock at both ends: 0.1 s of wall time but 0.05 s of CPU,
  // which is what tasks and inTasks report.
  trace.spans.push_back(span(1, "block", 0.1, 0.2, 0.0, 0.05));
  trace.spans.push_back(span(1, "feed wait", 0.3, 0.4));
  const json view = cpuview::analyze(recording, trace, machine());
  const json summary = cpuview::summarize(view, json({{"mode", "live"}}));
  EXPECT_EQ(summary["wall"], view["wall"]);
  EXPECT_EQ(summary["criticalPath"], view["criticalPath"]);
  EXPECT_EQ(summary["waste"], view["waste"]);
  EXPECT_EQ(summary["kinds"]["block"]["count"], 1u);
  // The kind's name is already the member's key, and the per-key details are too long for a
  // summary.
  EXPECT_FALSE(summary["kinds"]["block"].contains("keys"));
  EXPECT_FALSE(summary["kinds"]["block"].contains("name"));
  EXPECT_EQ(summary["threads"], json::array({{{"name", "tso.render"}, {"category", "render"}, {"seconds", 0.5},
                                              {"tasks", 0.05}, {"spin", view["threads"][0]["spin"]}, {"parked", 0.0}}}));
  EXPECT_EQ(summary["memory"], json({{"peakFootprintMB", 9.0}, {"peakHeapMB", 2.0}, {"categories", {{"sources", 2.0}}}}));
  EXPECT_EQ(summary["machine"], json({{"logical", 8u}, {"performance", 4u}, {"efficiency", 4u}}));
  EXPECT_DOUBLE_EQ(summary["cpu"]["inTasks"].get<double>(), 0.05);
  // JSON has no NaN or infinity, so a division by zero in the summary would be lost as null when
  // written.
  expectFinite(summary);
}

TEST(ProfileSummary, NumbersAreReadOnlyFromObjectsAndArrays) {
  EXPECT_EQ(cpuview::numberOr(json({{"a", 2u}}), "a", 7), 2.0);
  EXPECT_EQ(cpuview::numberOr(json({{"a", -2}}), "a", 7), -2.0);
  // A number in a string isn't converted; the fallback is returned.
  EXPECT_EQ(cpuview::numberOr(json({{"a", "2"}}), "a", 7), 7.0);
  EXPECT_EQ(cpuview::numberOr(json::array({1}), "a", 7), 7.0);
  // Elements that lack the member or aren't objects add nothing: 1.5 + 2 = 3.5. An object in place
  // of the array sums to 0.
  EXPECT_EQ(cpuview::sumMember(json::array({{{"s", 1.5}}, {{"s", 2}}, {{"t", 4}}, 3}), "s"), 3.5);
  EXPECT_EQ(cpuview::sumMember(json({{"s", 1}}), "s"), 0.0);
}

}  // namespace
