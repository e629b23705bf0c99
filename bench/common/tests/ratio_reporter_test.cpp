// The reporter reads every benchmark, whether the library passes it each repetition or only the
// aggregates, and prints every ratio asked for.
#include "bench/common/ratio_reporter.h"

#include <gtest/gtest.h>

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

  EXPECT_EQ(printed(reporter, {{"Aggregated", "Repeated", "at most 1"}}),
            "ratio Aggregated / Repeated: 0.60 (goal: at most 1); worst Aggregated / median Repeated: 2.00\n");
  EXPECT_EQ(printed(reporter, {{"NoWorst", "Repeated", "at most 1"}}),
            "ratio NoWorst / Repeated: 0.25 (goal: at most 1); worst NoWorst not reported\n");
}

TEST(RatioReporter, EveryRatioAskedForIsPrintedAndAFixedPeerIsAMultiple) {
  RatioReporter reporter;
  testing::internal::CaptureStdout();
  reporter.ReportRuns({run("Render", 1e6), run("Render", 2e6), run("Render", 1.5e6)});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed(reporter, {{"Render", "Missing", "at most 2"}, {"Missing", "Render", "at most 2"}}),
            "ratio Render / Missing: not measured (goal: at most 2; Missing filtered out, failed or not run)\n"
            "ratio Missing / Render: not measured (goal: at most 2; Missing filtered out, failed or not run)\n");
  EXPECT_EQ(printed(reporter, {{"Render", "real time", "at least 100", 150e6}}),
            "ratio real time / Render: 100.00 (goal: at least 100); real time / worst Render: 75.00\n");
}

}  // namespace
