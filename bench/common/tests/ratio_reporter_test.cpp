// The reporter reads every benchmark, whether the library passes it each repetition or only the
// aggregates, and prints every ratio asked for.
#include "bench/common/ratio_reporter.h"

#include <gtest/gtest.h>

#include "bench/common/benchmark_goals.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// One run of `name` taking `nanoseconds` per iteration over 10 iterations.
Run run(const std::string& name, double nanoseconds, Run::RunType type = Run::RT_Iteration,
        const std::string& aggregate = "", std::int64_t repetitions = 3) {
  Run made;
  made.run_name.function_name = name;
  made.run_type = type;
  made.aggregate_name = aggregate;
  made.iterations = 10;
  made.repetitions = repetitions;
  made.time_unit = benchmark::kNanosecond;
  made.real_accumulated_time = nanoseconds * 10 / 1e9;
  made.cpu_accumulated_time = made.real_accumulated_time;
  return made;
}

std::string printed(const RatioReporter& reporter, const std::vector<BenchmarkRatio>& ratios) {
  testing::internal::CaptureStdout();
  reporter.printRatios(ratios);
  return testing::internal::GetCapturedStdout();
}

TEST(RatioReporter, ReadsRepetitionsAndAggregatesAlike) {
  RatioReporter reporter;
  testing::internal::CaptureStdout();
  // Every repetition, as the library passes them by default.
  reporter.ReportRuns({run("Repeated", 100), run("Repeated", 300), run("Repeated", 200)});
  // Aggregates only (ReportAggregatesOnly), with and without a worst statistic.
  reporter.ReportRuns({run("Aggregated", 150, Run::RT_Aggregate, "mean"), run("Aggregated", 120, Run::RT_Aggregate, "median"),
                       run("Aggregated", 400, Run::RT_Aggregate, "worst")});
  reporter.ReportRuns({run("NoWorst", 50, Run::RT_Aggregate, "median"), run("NoWorst", 5, Run::RT_Aggregate, "stddev")});
  testing::internal::GetCapturedStdout();

  const auto repeated = reporter.spread("Repeated");
  ASSERT_TRUE(repeated);
  EXPECT_DOUBLE_EQ(repeated->median, 200);
  EXPECT_DOUBLE_EQ(repeated->worst, 300);
  EXPECT_EQ(repeated->repetitions, 3u);
  const auto aggregated = reporter.spread("Aggregated");
  ASSERT_TRUE(aggregated);
  EXPECT_DOUBLE_EQ(aggregated->median, 120);
  EXPECT_DOUBLE_EQ(aggregated->worst, 400);
  const auto noWorst = reporter.spread("NoWorst");
  ASSERT_TRUE(noWorst);
  EXPECT_DOUBLE_EQ(noWorst->median, 50);
  EXPECT_TRUE(std::isnan(noWorst->worst));
  EXPECT_FALSE(reporter.spread("Missing"));
  EXPECT_EQ(reporter.measured().size(), 3u);

  // This test program has no goals in bench/goals.json.
  EXPECT_EQ(printed(reporter, {{"Aggregated", "Repeated"}}),
            "ratio Aggregated / Repeated: 0.60 (no goal in bench/goals.json); worst Aggregated / median Repeated: "
            "2.00\n");
  EXPECT_EQ(printed(reporter, {{"NoWorst", "Repeated"}}),
            "ratio NoWorst / Repeated: 0.25 (no goal in bench/goals.json); worst NoWorst not reported\n");
}

TEST(RatioReporter, EveryRatioAskedForIsPrintedAndAFixedPeerIsAMultiple) {
  RatioReporter reporter;
  testing::internal::CaptureStdout();
  reporter.ReportRuns({run("Render", 1e6), run("Render", 2e6), run("Render", 1.5e6)});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed(reporter, {{"Render", "Missing"}, {"Missing", "Render"}}),
            "ratio Render / Missing: not measured (no goal in bench/goals.json; Missing filtered out, failed or not "
            "run)\n"
            "ratio Missing / Render: not measured (no goal in bench/goals.json; Missing filtered out, failed or not "
            "run)\n");
  EXPECT_EQ(printed(reporter, {{"Render", "real time", 150e6}}),
            "ratio real time / Render: 100.00 (no goal in bench/goals.json); real time / worst Render: 75.00\n");
}

// Goals are read per program; their bound and direction come from their words.
TEST(BenchmarkGoals, GoalsOfTheProgramWithTheirVerdicts) {
  const nlohmann::json goals = nlohmann::json::parse(R"({
    "export_bench": {"Export / Peer": "at most 1.3", "real time / Export": "at least 60, an hour a minute",
                     "Export / Other": "for reference", "Odd": 4},
    "other_bench": {"Export / Peer": "at most 9"}})");
  const BenchmarkGoals ofExport(goals, "export_bench");
  struct Case {
    const char* label;
    double ratio;
    const char* verdict;
  };
  for (const Case& c : {Case{"Export / Peer", 1.3, "met"}, Case{"Export / Peer", 1.31, "missed"},
                        Case{"real time / Export", 60, "met"}, Case{"real time / Export", 59.9, "missed"},
                        Case{"Export / Other", 100, ""}}) {
    const std::optional<BenchmarkGoal> goal = ofExport.find(c.label);
    ASSERT_TRUE(goal) << c.label;
    EXPECT_EQ(goal->verdict(c.ratio), c.verdict) << c.label << " at " << c.ratio;
  }
  EXPECT_EQ(ofExport.find("real time / Export")->text, "at least 60, an hour a minute");
  EXPECT_EQ(ofExport.find("real time / Export")->bound, 60);
  // A goal that is not words is none; so are the labels of another program.
  EXPECT_FALSE(ofExport.find("Odd"));
  EXPECT_FALSE(ofExport.find("Peer / Export"));
  EXPECT_FALSE(BenchmarkGoals(goals, "missing_bench").find("Export / Peer"));
  EXPECT_EQ(BenchmarkGoals(goals, "other_bench").find("Export / Peer")->bound, 9);
  // Words that start like a bound but give none mark a reference.
  EXPECT_EQ(BenchmarkGoal::parse("at most a minute").kind, BenchmarkGoal::Kind::reference);
}

}  // namespace
