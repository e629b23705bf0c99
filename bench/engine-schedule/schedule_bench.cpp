// Over the generated 40-track, 2-hour mix: building the export schedule of the whole mix against
// settling the same project, and filling every control update of that schedule with 8 pool workers
// against 1 (how many times faster), each worker count in a process of its own because the pool is
// process-wide, with the control values computed per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/core/system/child_process.h"
#include "engine/model/controls/control_registry.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/schedule_builder.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/generated_mix.h"

namespace automation = tessaro::audio_engine::automation;
namespace core = tessaro::audio_engine::core;
namespace fixtures = tessaro::audio_engine::timeline::fixtures;
namespace model = tessaro::audio_engine::model;
namespace runtime = tessaro::audio_engine::timeline::runtime;
namespace schedule = tessaro::audio_engine::schedule;

namespace {

// Times schedule building against timeline settling in this process, then measures control filling
// by starting the same program again with a worker count. main looks for that flag first: a child
// fills the schedule, prints one line and exits, and runFill in the parent reads the line back.
// Each process builds its own copy of the generated mix on first use. The parent runs the two
// children one after the other, so they do not compete for processor cores.
constexpr int kFillRepetitions = 5;

struct Mix {
  std::shared_ptr<const model::Project> project;
  runtime::SettledTimeline settled;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;
  std::unique_ptr<schedule::EvaluatorControlSource> controls;
};

// Each step needs the one before: the project is settled, the evaluator is made from both, and the
// control source wraps the evaluator. The benchmarks fetch the result before their loops, so this
// work is not timed.
const Mix& mix() {
  static const Mix prepared = [] {
    Mix result;
    result.project = fixtures::generateMix().build();
    result.settled = runtime::settleMixTimeline(result.project, std::nullopt);
    result.evaluator = automation::makeControlEvaluator(*result.project, result.settled, model::controlRegistry(), {});
    result.controls = std::make_unique<schedule::EvaluatorControlSource>(result.evaluator);
    return result;
  }();
  return prepared;
}

void BM_BuildExportSchedule(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    // The timeline is already settled here, so its cost is not part of the build time it is
    // compared with.
    benchmark::DoNotOptimize(schedule::buildExportSchedule(*m.project, m.settled, *m.controls, {}));
  }
}
BENCHMARK(BM_BuildExportSchedule)->Unit(benchmark::kMillisecond);

void BM_SettleMixTimeline(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) benchmark::DoNotOptimize(runtime::settleMixTimeline(m.project, std::nullopt));
}
BENCHMARK(BM_SettleMixTimeline)->Unit(benchmark::kMillisecond);

// The control values one fill computes: every job's controls at every block.
std::uint64_t valuesOf(const schedule::ExportSchedule& plan, const Mix& m) {
  // ControlUpdates works on a schedule it may change, so it gets a copy and the caller's plan
  // stays as it was.
  schedule::ExportSchedule copy = plan;
  schedule::ControlUpdates updates(copy, m.settled, m.evaluator);
  // The check keeps size() - 1 from wrapping round to a huge index when there are no beats.
  if (!copy.beats.empty()) updates.prepareThrough(copy.beats.size() - 1);
  std::uint64_t values = 0;
  for (const schedule::ControlUpdates::Job& job : updates.jobs()) {
    const schedule::BlockSpan span = schedule::blockSpan(*job.step, copy.blockSeconds);
    // A job with 3 controls over 40 blocks adds 120 values. The test comes before the cast because
    // a negative count would turn into a huge unsigned number.
    if (span.blockCount > 0) values += job.controls.size() * static_cast<std::uint64_t>(span.blockCount);
  }
  return values;
}

// Child mode: fills the whole schedule with the given workers and prints
// "fill <median ns> <worst ns> <values>".
int fillChild(std::int32_t workers) {
  const Mix& m = mix();
  const schedule::ExportSchedule plan = schedule::buildExportSchedule(*m.project, m.settled, *m.controls, {});
  std::vector<double> times;
  for (int i = 0; i < kFillRepetitions; ++i) {
    // Every repetition fills a fresh copy of the unfilled plan, made before the clock starts;
    // otherwise later rounds would work on a schedule already filled.
    schedule::ExportSchedule copy = plan;
    const auto start = std::chrono::steady_clock::now();
    schedule::fillAllControlUpdates(copy, m.settled, m.evaluator, workers);
    times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  // With 5 sorted times, index 5 / 2 = 2 is the median and the last one is the worst. The values
  // are counted only now, outside the timed part.
  std::sort(times.begin(), times.end());
  std::printf("fill %.0f %.0f %llu\n", times[times.size() / 2], times.back(),
              static_cast<unsigned long long>(valuesOf(plan, m)));
  return 0;
}

// measured stays false until a complete result line has been read, so zero times are not taken for
// a result.
struct FillTimes {
  double median = 0;
  double worst = 0;
  std::uint64_t values = 0;
  bool measured = false;
};

FillTimes runFill(const std::filesystem::path& self, std::int32_t workers) {
  FillTimes times;
  core::ChildProcess child(self, {"--fill-workers=" + std::to_string(workers)});
  child.closeInput();
  // Lines that do not begin with "fill" are ignored. All three numbers must be read for the result
  // to count; a line cut short may change some fields but does not set measured.
  child.readLines(core::ChildProcess::Stream::out, [&](std::string line) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "fill" && (fields >> times.median >> times.worst >> times.values)) times.measured = true;
  });
  // A child that printed its line but exited with an error is still treated as unmeasured.
  if (child.wait() != 0) times.measured = false;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  // The flag is handled before the reporter sees the arguments, so a child runs no benchmarks. The
  // prefix has 15 characters, so "--fill-workers=8" leaves "8" to convert.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fill-workers=", 15) == 0) return fillChild(std::atoi(argv[i] + 15));
  }
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios({{"BM_BuildExportSchedule", "BM_SettleMixTimeline"}});

  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  const FillTimes one = runFill(self, 1);
  const FillTimes eight = runFill(self, 8);
  // Stopping here also keeps the divisions below from using the zero medians of a failed run.
  if (!one.measured || !eight.measured) {
    printUnmeasuredRatio("fill 1 worker / 8 workers", "a worker process failed");
    return 1;
  }
  // Times are in nanoseconds: a median of 500,000,000 prints as 500.0 ms, and 2,000,000 values in
  // that time give 4e+06 per second.
  std::printf("fillAllControlUpdates, 1 worker: median %.1f ms, worst %.1f ms, %.3g control values per second\n",
              one.median / 1e6, one.worst / 1e6, one.values / (one.median / 1e9));
  std::printf("fillAllControlUpdates, 8 workers: median %.1f ms, worst %.1f ms, %.3g control values per second\n",
              eight.median / 1e6, eight.worst / 1e6, eight.values / (eight.median / 1e9));
  // The second figure is the stricter one. With medians of 800 and 100 ms and a worst of 160 ms,
  // the ratios are 8 and 5; it cannot exceed the first, since the worst time is at least the
  // median.
  printRatio("fill 1 worker / 8 workers", one.median / eight.median, "median 1 worker / worst 8 workers",
             one.median / eight.worst);
  return 0;
}
