/*
 * Checks how the CPU view combines the thread samples of a recording with the spans and marks of a
 * trace. The two are joined by OS thread id: samples supply a thread's total CPU, and the readings
 * on spans and marks divide it into tasks, spin and untraced time. From there the tests follow the
 * numbers into thread rows, categories, kinds and the overhead section. The helpers for spreading
 * CPU over bins and for finding top-level spans are called directly, on small tables.
 */
#include "engine/core/profile/cpu_view.h"

#include <gtest/gtest.h>

#include "engine/core/profile/cpu_view_model.h"
#include "engine/core/tests/cpu_view_values.h"

namespace {

using namespace cpu_view_test;

TEST(CpuView, EmptyProfilesGiveAnEmptyObject) {
  // The recording holds 0.1 s of CPU, but without a span in the trace that does not make a report.
  cpu::Recording recording = samplesAt({0.0, 0.2});
  recording.threads.push_back(series(5, "tso.render", 0, {0.0, 0.1}));
  profile::Trace noSpans;
  noSpans.threads.push_back(thread(1, "render", 5));
  EXPECT_EQ(cpuview::analyze(recording, noSpans, machine()), json::object());

  // Spans and samples at or before the origin.
  profile::Trace early;
  // With the origin taken off, the samples land at -0.5 and 0 s, and the span ends at 0, so no
  // time after 0 is left to show.
  early.origin = 1.0;
  early.spans.push_back(span(1, "block", -0.5, 0.0));
  EXPECT_EQ(cpuview::analyze(samplesAt({0.5, 1.0}), early, machine()), json::object());
}

TEST(CpuView, BinsAreFiveMillisecondsAndAtMostTwoThousand) {
  // Bins are 5 ms wide until the cap is reached: 0.1 s gives 20 of them and 10 s exactly 2000. 12
  // s would need 2400, so its bins widen to 6 ms instead. 0.003 s is shorter than a bin and still
  // gets one.
  const struct {
    double duration;
    std::uint64_t bins;
  } cases[] = {{12.0, 2000}, {0.003, 1}, {0.1, 20}, {1.0, 200}, {10.0, 2000}};
  for (const auto& c : cases) {
    profile::Trace trace;
    trace.threads.push_back(thread(1, "render"));
    trace.spans.push_back(span(1, "block", 0.0, c.duration));
    const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
    EXPECT_DOUBLE_EQ(report["bin"].get<double>(), c.duration / static_cast<double>(c.bins)) << c.duration;
    EXPECT_EQ(report["categories"][0]["cores"].size(), c.bins);
    EXPECT_EQ(report["wall"], cpuview::roundTo(c.duration, 0.000001));
  }
}

TEST(CpuView, ThreadsAreNamedFromTheRecordingAndTheTrace) {
  cpu::Recording recording = samplesAt({0.0, 0.5, 1.0});
  recording.threads.push_back(series(11, "tso.render", 0, {0.0, 0.1, 0.2}));
  // A nameless thread is named after its parent's category: FFmpeg under decode, effects library
  // under render. The latter also moves to the effects category instead of staying in render.
  recording.threads.push_back(series(12, "", 0, {0.0, 0.05, 0.1}, "decode"));  // inherited tso.decode.3
  recording.threads.push_back(series(13, "", 0, {0.0, 0.05, 0.1}, "render"));
  recording.threads.push_back(series(14, "juce-worker", 0, {0.0, 0.05, 0.1}));
  recording.threads.push_back(series(15, "tso.stretch.1", 0, {0.0, 0.3}));  // ended, id reused by 15 below
  // The stretch thread has readings at samples 0 and 1, and this series starts at sample 2. Trace
  // thread 3 carries the same id and has to join this newer series, which leaves the older one
  // untraced.
  recording.threads.push_back(series(15, "tso.premix.1", 2, {0.2}));
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 11, "tso.render"));
  trace.threads.push_back(thread(2, "thread 2", 0, ""));           // no id: a view of its own
  trace.threads.push_back(thread(3, "premix worker", 15, "tso.premix.1"));
  trace.threads.push_back(thread(4, "file writer", 99, ""));       // not in the recording
  for (std::int32_t t = 1; t <= 4; ++t) trace.spans.push_back(span(t, "task", 0.1, 0.2));
  const json report = cpuview::analyze(recording, trace, machine());
  // Returns a copy of the row, or a null json when it is missing, so the lookups after a failed
  // expectation compare null instead of following a null pointer.
  const auto row = [&](const char* name) {
    const json* found = threadRow(report, name);
    EXPECT_NE(found, nullptr) << name;
    return found != nullptr ? *found : json();
  };
  EXPECT_EQ(row("tso.render")["category"], "render");
  // tid is the thread's index in the trace; 0 marks a row that no trace thread joined.
  EXPECT_EQ(row("tso.render")["tid"], 1);
  EXPECT_EQ(row("FFmpeg")["category"], "decode");
  EXPECT_EQ(row("FFmpeg")["tid"], 0);
  EXPECT_EQ(row("effects library")["category"], "effects");
  EXPECT_EQ(row("juce-worker")["category"], "other");
  EXPECT_EQ(row("thread 2")["id"], 0u);
  EXPECT_EQ(row("tso.premix.1")["tid"], 3);  // the newest series of its id
  EXPECT_EQ(row("tso.premix.1")["category"], "premix");
  EXPECT_EQ(row("tso.stretch.1")["tid"], 0);
  // An id that the recording lacks still gets a row, under the name the trace gives.
  EXPECT_EQ(row("file writer")["id"], 99u);
  EXPECT_EQ(row("file writer")["category"], "other");
}

// A thread sampled at 0, 1, 2 and 3 s with two traced tasks; the samples inside the traced
// stretch are ignored, those around it count as untraced CPU.
TEST(CpuView, CpuIsAttributedToTasksSpinAndUntracedTime) {
  cpu::Recording recording = samplesAt({0.0, 1.0, 2.0, 3.0});
  recording.threads.push_back(series(21, "tso.pool.1", 0, {0.0, 0.5, 1.0, 1.5}));
  profile::Trace trace;
  trace.threads.push_back(thread(1, "pool worker", 21, "tso.pool.1"));
  // Stands first in the trace but lies inside the job that starts at 0.5, so tasks can't be taken
  // in trace order.
  trace.spans.push_back(span(1, "inner", 0.6, 0.7, 0.25, 0.3, 1, 1));
  trace.spans.push_back(span(1, "job", 0.5, 1.5, 0.2, 0.7, 1, 2));
  trace.spans.push_back(span(1, "job", 1.6, 2.5, 0.8, 1.2, 2, 2));
  const json report = cpuview::analyze(recording, trace, machine());
  const json& pool = report["threads"][0];
  EXPECT_EQ(pool["name"], "tso.pool.1");
  EXPECT_EQ(pool["traced"], true);
  // Tasks, spin and untraced time add up to the sampled 1.5: 0.5 + 0.4 in the two jobs, 0.8 - 0.7
  // between them, and outside the readings 0.2 before the first plus 1.5 - 1.2 after the last.
  EXPECT_DOUBLE_EQ(pool["seconds"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(pool["tasks"].get<double>(), 0.9);
  EXPECT_DOUBLE_EQ(pool["spin"].get<double>(), 0.1);  // 1.0 between exact points, 0.9 of it in tasks
  const json& category = report["categories"][cpuview::categoryIndex("pool")];
  EXPECT_DOUBLE_EQ(category["untraced"].get<double>(), 0.5);
  // 1.5 s of CPU in 3 s of wall time.
  EXPECT_DOUBLE_EQ(category["wallShare"].get<double>(), 0.5);
  // Only the first job changes cores, from 1 to 2, and the second starts on the core where the
  // first ended.
  EXPECT_EQ(report["migrations"], 1u);
  // Two readings for each of the three spans: the inner one costs time as well, although it is no
  // task.
  EXPECT_EQ(report["overhead"]["boundaries"], 6u);
  EXPECT_EQ(report["tasks"]["thread"].size(), 2u);  // the inner span is no task of its own
  expectFinite(report);
}

TEST(CpuView, ASpanWithOnlyItsStartReadingCountsAsOneWithoutCpu) {
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 7, "tso.render"));
  trace.spans.push_back(span(1, "half", 0.0, 0.01, 0.5, NAN, 0, 0));
  trace.spans.push_back(span(1, "whole", 0.02, 0.03, 0.6, 0.605, 0, 0));
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
  expectFinite(report);
  // Both belong to the span with two readings; the lone start reading of the other is not counted.
  EXPECT_EQ(report["overhead"]["boundaries"], 2u);
  EXPECT_DOUBLE_EQ(report["kinds"][0]["cpu"].get<double>(), 0.0);
  // The column shows unknown CPU as -1, whereas the kind's sum above takes it as 0. The 5000 is
  // 0.005 s in microseconds.
  EXPECT_EQ(report["tasks"]["cpu"], json({-1, 5000}));
  for (const json& slow : report["slowest"]) EXPECT_EQ(slow.contains("cpu"), slow["task"] == "whole");
}

TEST(CpuView, SpreadAndClampTable) {
  // Three bins of one second, so an amount per second is also the amount in a full bin.
  const cpuview::BinGrid grid{3.0, 3, 1.0};
  const struct {
    // The amount is laid evenly from a to b, and landed is the part that falls inside the grid.
    // From 2.5 to 4.5 the rate is 0.5 per second, and the half second inside puts 0.25 into the
    // last bin.
    double amount, a, b;
    std::vector<double> bins;
    double landed;
  } cases[] = {
      {1.0, 0.5, 0.5, {1, 0, 0}, 1.0},      // an instant
      {1.0, 3.0, 3.0, {0, 0, 0}, 0.0},      // an instant at the end lies outside
      {1.0, -1.0, -1.0, {0, 0, 0}, 0.0},
      {0.0, 0.0, 3.0, {0, 0, 0}, 0.0},
      {-1.0, 0.0, 3.0, {0, 0, 0}, 0.0},
      {3.0, 0.0, 3.0, {1, 1, 1}, 3.0},
      {2.0, 0.5, 1.5, {1, 1, 0}, 2.0},
      {4.0, -1.0, 3.0, {1, 1, 1}, 3.0},     // the part before the profile is dropped
      {1.0, 2.5, 4.5, {0, 0, 0.25}, 0.25},  // and the part after it
      {1.0, 4.0, 5.0, {0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<double> bins(3, 0.0);
    EXPECT_DOUBLE_EQ(cpuview::spread(c.amount, c.a, c.b, bins, grid), c.landed) << c.a << " " << c.b;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(bins[i], c.bins[i]) << c.a << " " << c.b << " bin " << i;
  }
  std::vector<double> bins = {3.0, 0.0, 0.5};
  // What exceeds the width of 1 s moves to the next bin. The first keeps 1 of its 3 and passes on
  // 2, the second keeps 1 and passes on 1, and the last ends at 1.5. The sum stays 3.5.
  cpuview::clampToBinWidth(bins, grid);
  EXPECT_EQ(bins, (std::vector<double>{1.0, 1.0, 1.5}));  // what is left stays in the last bin
}

TEST(CpuView, TopLevelSpansSkipWhatAnEarlierSpanEncloses) {
  const profile::Span outer = span(1, "outer", 0.0, 1.0);
  const profile::Span sameStart = span(1, "inner", 0.0, 0.5);
  const profile::Span inside = span(1, "inner", 0.2, 0.4);
  const profile::Span overlapping = span(1, "late", 0.9, 1.2);
  const profile::Span after = span(1, "after", 1.0, 1.1);
  // Given out of order on purpose. The longer span has to come first when two start together, or
  // the inner one would pass as a task. The late span starts before outer ends and is skipped
  // although it ends later; being skipped, it does not hide the span that starts just as outer
  // ends.
  const auto tasks = cpuview::topLevelSpans({&inside, &after, &sameStart, &overlapping, &outer});
  EXPECT_EQ(tasks, (std::vector<const profile::Span*>{&outer, &after}));
}

TEST(CpuView, SpinAfterATaskEndsAtAParkOrTheNextTask) {
  profile::Trace trace;
  trace.threads.push_back(thread(1, "pool worker", 1, "tso.pool.1"));
  trace.spans.push_back(span(1, "a", 0.0, 0.1, 0.0, 0.1));
  trace.spans.push_back(span(1, "b", 0.2, 0.3, 0.15, 0.25));  // a spun 0.05 before b
  trace.spans.push_back(span(1, "c", 0.4, 0.5, 0.3, 0.4));    // parked at 0.6 with 0.42
  trace.spans.push_back(span(1, "d", 0.7, 0.8));              // no CPU: c's limit is a park
  trace.spans.push_back(span(1, "e", 0.9, 1.0, 0.5, 0.6));    // nothing after it
  // Ends the spin of c at 0.42 - 0.4 = 0.02. Measured up to e, the next task with a reading, it
  // would be 0.5 - 0.4 = 0.1.
  trace.marks.push_back(profile::Mark{1, "park", 0.6, 0.42, 0});
  trace.marks.push_back(profile::Mark{1, "wake", 0.65, 0.42, 0});
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
  std::map<std::string, double> spinAfter;
  for (const json& kind : report["kinds"]) spinAfter[kind["name"]] = kind["spinAfter"];
  EXPECT_DOUBLE_EQ(spinAfter["a"], 0.05);
  EXPECT_DOUBLE_EQ(spinAfter["b"], 0.05);
  EXPECT_DOUBLE_EQ(spinAfter["c"], 0.02);
  EXPECT_DOUBLE_EQ(spinAfter["e"], 0.0);
  // Wall time from park to wake, 0.65 - 0.6.
  EXPECT_DOUBLE_EQ(report["threads"][0]["parked"].get<double>(), 0.05);
}

TEST(CpuView, OverheadCountsBoundariesAndTheMonitorsOwnCpu) {
  profile::Trace plain;
  plain.threads.push_back(thread(1, "render"));
  plain.spans.push_back(span(1, "block", 0.0, 1.0));
  // With no CPU known at all, the share must be 0 and not the NaN of 0 / 0.
  const json none = cpuview::analyze(cpu::Recording{}, plain, machine());
  EXPECT_EQ(none["overhead"]["boundaries"], 0u);
  EXPECT_EQ(none["overhead"]["traceSeconds"], 0.0);
  EXPECT_EQ(none["overhead"]["share"], 0.0);

  cpu::Recording recording = samplesAt({0.0, 1.0});
  recording.threads.push_back(series(3, "tso.cpu", 0, {0.0, 0.01}));
  recording.threads.push_back(series(4, "tso.render", 0, {0.0, 0.99}));
  // Names the monitor's own thread, whose sampled 0.01 s become snapshotSeconds.
  recording.monitorThreadId = 3;
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 4, "tso.render"));
  trace.spans.push_back(span(1, "block", 0.0, 1.0));
  // Lies inside the block, yet its two readings count. With the park's reading that makes 3, as
  // the block itself has none.
  trace.spans.push_back(span(1, "x", 0.0, 0.5, 0.0, 0.5));
  trace.marks.push_back(profile::Mark{1, "park", 0.6, 0.5, 0});
  // At 1e6 ns for a boundary, three of them cost 0.003 s. With the monitor's 0.01 s that is 0.013
  // of the 1.0 s sampled.
  const json report = cpuview::analyze(recording, trace, cpuview::Machine{8, 8, 0, "????????", 1e6});
  EXPECT_EQ(report["overhead"]["boundaries"], 3u);
  EXPECT_EQ(report["overhead"]["boundaryNanoseconds"], 1e6);
  EXPECT_DOUBLE_EQ(report["overhead"]["traceSeconds"].get<double>(), 0.003);
  EXPECT_DOUBLE_EQ(report["overhead"]["snapshotSeconds"].get<double>(), 0.01);
  EXPECT_DOUBLE_EQ(report["overhead"]["share"].get<double>(), 0.013);
  EXPECT_EQ(report["cores"], json({{"logical", 8u}, {"performance", 8u}, {"efficiency", 0u}, {"kinds", "????????"}}));
}

}  // namespace
