/*
 * Checks the tables of the CPU view's report: kinds, tasks, threads, categories, nodes and
 * slowest. A test builds a trace, at times with a recording, passes it through analyze and
 * compares the JSON. Tasks are stored as parallel columns in which one index describes one row,
 * and the kind, thread and node columns are themselves indexes into the other tables. A value that
 * is missing becomes -1 or 0 in a column, while the entries of slowest leave its key out.
 */
#include <gtest/gtest.h>

#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/cpu_view_model.h"
#include "engine/core/tests/cpu_view_values.h"

namespace {

using namespace cpu_view_test;

TEST(CpuViewTables, KindKeysComeFromTheKindsFirstSpan) {
  // A json object keeps its keys sorted, so b comes before c whatever the order here. The named
  // argument a takes the first place and b the second. There is no third place for c, and 1.5 and
  // "x" are not integers.
  profile::Span first = withArgs(span(1, "mix", 0.0, 0.1), {{"c", 3}, {"b", 2}, {"f", 1.5}, {"s", "x"}});
  first.argName1 = "a";
  first.argValue1 = 1;
  EXPECT_EQ(cpuview::spanKeys(first), (std::vector<std::string>{"a", "b"}));
  const profile::Span later = withArgs(span(1, "mix", 0.2, 0.35), {{"c", 9}});
  EXPECT_EQ(cpuview::spanNumber(later, "c"), 9);
  EXPECT_EQ(cpuview::spanNumber(later, "a"), std::nullopt);
  // The largest unsigned 64-bit value does not fit a signed one and comes out as -1.
  EXPECT_EQ(cpuview::spanNumber(withArgs(span(1, "u", 0, 1), {{"n", 18446744073709551615u}}), "n"), -1);
  // A float is not taken as a number here, even when its value is whole.
  EXPECT_EQ(cpuview::spanNumber(withArgs(span(1, "f", 0, 1), {{"n", 2.0}}), "n"), std::nullopt);

  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 1, "tso.render"));
  trace.spans = {first, later};
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
  EXPECT_EQ(report["kinds"][0]["keys"], json({"a", "b"}));
  // Both rows use the kind's keys a and b. The later span has neither, so its columns hold 0, and
  // its own c gets no column.
  EXPECT_EQ(report["tasks"]["v1"], json({1, 0}));
  EXPECT_EQ(report["tasks"]["v2"], json({2, 0}));
  EXPECT_EQ(report["slowest"][0]["numbers"], json::object());  // the later span is the longer one
  EXPECT_EQ(report["slowest"][1]["numbers"], json({{"a", 1}, {"b", 2}}));
}

TEST(CpuViewTables, ThreadsAreListedByCategoryThenCpu) {
  cpu::Recording recording = samplesAt({0.0, 1.0});
  recording.threads.push_back(series(1, "tso.pool.1", 0, {0.0, 0.9}));
  recording.threads.push_back(series(2, "tso.decode.1", 0, {0.0, 0.1}));
  recording.threads.push_back(series(3, "tso.decode.2", 0, {0.0, 0.3}));
  recording.threads.push_back(series(4, "tso.decode.3", 0, {0.0, 0.3}));
  recording.threads.push_back(series(5, "idle", 0, {0.0, 0.0005}));  // too little, no tasks
  recording.threads.push_back(series(6, "tso.render", 0, {0.0, 0.2}));
  profile::Trace trace;
  trace.threads.push_back(thread(1, "writer", 9, "tso.writer"));  // traced without CPU
  trace.spans.push_back(span(1, "write", 0.0, 0.5));
  const json report = cpuview::analyze(recording, trace, machine());
  std::vector<std::string> order;
  for (const json& row : report["threads"]) order.push_back(row["name"]);
  // Categories keep a set order, with render before decode and pool, and inside decode 0.3 s ranks
  // above 0.1 s. The idle thread is dropped, but the writer stays without any CPU because it has a
  // task.
  EXPECT_EQ(order, (std::vector<std::string>{"tso.render", "tso.decode.2", "tso.decode.3", "tso.decode.1", "tso.pool.1",
                                             "tso.writer"}));
  const json& writer = report["threads"][5];
  EXPECT_EQ(writer["traced"], true);
  EXPECT_EQ(writer["seconds"], 0.0);
  EXPECT_TRUE(writer.contains("task"));
  EXPECT_FALSE(report["threads"][0].contains("task"));
  // One second in bins of 5 ms makes 200 of them.
  EXPECT_EQ(report["threads"][0]["cpu"].size(), 200u);
  EXPECT_EQ(report["threads"][0]["cpu"][0], 20);  // 0.2 of a core in every bin
  // A category without threads, such as effects, keeps a row of zeros, so an index does not depend
  // on which threads ran. Index 5 is decode: 0.1 + 0.3 + 0.3 = 0.7 s within 1 s, or 70 hundredths
  // of a core in a bin.
  ASSERT_EQ(report["categories"].size(), 9u);
  EXPECT_EQ(report["categories"][1]["name"], "effects");
  EXPECT_EQ(report["categories"][1]["seconds"], 0.0);
  EXPECT_DOUBLE_EQ(report["categories"][5]["seconds"].get<double>(), 0.7);
  EXPECT_DOUBLE_EQ(report["categories"][5]["peakCores"].get<double>(), 0.7);
  EXPECT_EQ(report["categories"][5]["cores"][0], 70);
}

TEST(CpuViewTables, BackToBackTinySpansOfOneKindMergeIntoOneRow) {
  profile::Trace trace;
  trace.threads.push_back(thread(1, "pool worker", 1, "tso.pool.1"));
  for (int i = 0; i < 6; ++i) {
    // A span lasts 10 microseconds and uses 8 of CPU, and the next one starts 12 after it. The
    // sixth runs on core 4, which ends the merge.
    const double start = 0.001 + i * 0.000012;  // 2 microseconds apart
    const int core = i < 5 ? 3 : 4;
    trace.spans.push_back(withNotes(span(1, "tiny", start, start + 0.00001, i * 0.00001, i * 0.00001 + 0.000008, core, core),
                                    {"node a"}));
  }
  trace.spans.push_back(span(1, "tiny", 0.0012, 0.00121, NAN, NAN, 4, 4));  // unknown CPU never merges
  trace.spans.push_back(span(1, "tiny", 0.00122, 0.00123, NAN, NAN, 4, 4));
  trace.spans.push_back(withNotes(span(1, "long", 0.002, 0.01, 0.01, 0.02, 4, 5), {"node b", "detail"}));
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
  const json& tasks = report["tasks"];
  // The merged row lasts 4 * 12 + 10 = 58 microseconds. Its CPU is the sum of its spans, 5 * 8 =
  // 40; the last reading minus the first would give 48, because it includes what was burned in the
  // gaps.
  EXPECT_EQ(tasks["count"], json({5, 1, 1, 1, 1}));
  EXPECT_EQ(tasks["begin"], json({1000, 1060, 1200, 1220, 2000}));
  EXPECT_EQ(tasks["wall"], json({58, 10, 10, 10, 8000}));
  EXPECT_EQ(tasks["cpu"], json({40, 8, -1, -1, 10000}));
  EXPECT_EQ(tasks["core"], json({3, 4, 4, 4, 4}));
  EXPECT_EQ(tasks["coreEnd"], json({3, 4, 4, 4, 5}));
  // A row's node is the span's first note, as an index into nodes. The second note, "detail", is
  // not listed there, and -1 stands for a span without notes.
  EXPECT_EQ(tasks["node"], json({0, 0, -1, -1, 1}));
  EXPECT_EQ(tasks["kind"], json({0, 0, 0, 0, 1}));
  EXPECT_EQ(tasks["thread"], json({0, 0, 0, 0, 0}));
  EXPECT_EQ(report["nodes"], json({"node a", "node b"}));
  // The nine columns compared above, plus v1 and v2.
  EXPECT_EQ(tasks.size(), 11u);
}

TEST(CpuViewTables, SpansAreDescribedInWords) {
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 1, "tso.render"));
  profile::Span block = withNotes(span(1, "synth block", 0.5, 0.75, 1.0, 1.2, 5, 5), {"master"});
  block.argName1 = "block";
  block.argValue1 = 12;
  trace.spans.push_back(block);
  trace.spans.push_back(span(1, "efficient", 0.8, 0.81, NAN, NAN, 1, 7));
  trace.spans.push_back(span(2, "elsewhere", 0.9, 0.95));  // a thread the trace does not list
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine("PPPPPPEE"));
  // Ordered by wall time: 0.25 s, then 0.05 s, then 0.01 s.
  const json& described = report["slowest"][0];
  EXPECT_EQ(described, json({{"task", "synth block"},
                             {"numbers", {{"block", 12}}},
                             {"thread", "tso.render"},
                             {"at", 0.5},
                             {"wall", 0.25},
                             {"core", 5},
                             {"coreEnd", 5},
                             {"cpu", 0.2},
                             {"node", "master"},
                             {"text", "synth block block 12, tso.render, core 5 P"}}));
  // Without a listed thread and with core -1, the name is all there is to say.
  EXPECT_EQ(report["slowest"][1]["text"], "elsewhere");
  // The core is the one the span ended on, and its letter is found at that index in the machine's
  // kinds: index 7 of PPPPPPEE is E. A question mark there adds no letter.
  EXPECT_EQ(report["slowest"][2]["text"], "efficient, tso.render, core 7 E");
  // Unknown CPU leaves the key out, since JSON has no NaN and would show null.
  EXPECT_FALSE(report["slowest"][2].contains("cpu"));
  EXPECT_FALSE(report["slowest"][2].contains("node"));
  const json unknownKinds = cpuview::analyze(cpu::Recording{}, trace, machine("????????"));
  EXPECT_EQ(unknownKinds["slowest"][2]["text"], "efficient, tso.render, core 7");
}

TEST(CpuViewTables, TheSlowestLeaveWaitsOutAndKindsGivePercentiles) {
  profile::Trace trace;
  trace.threads.push_back(thread(1, "render", 1, "tso.render"));
  // Span i lasts i milliseconds and uses a tenth of that as CPU, so a rank can be read directly as
  // a duration.
  for (int i = 1; i <= 30; ++i) trace.spans.push_back(span(1, "work", i * 0.1, i * 0.1 + i * 0.001, 0, i * 0.0001));
  trace.spans.push_back(span(1, "feed wait", 4.0, 5.0));
  trace.spans.push_back(span(1, "waitProcessAudio", 5.0, 6.0));
  trace.spans.push_back(span(1, "one", 7.0, 7.5));
  const json report = cpuview::analyze(cpu::Recording{}, trace, machine());
  // The two waits of 1 s would lead the list if they counted. Without them the 0.5 s span comes
  // first, followed by the 19 longest work spans, from 30 down to 12 ms.
  ASSERT_EQ(report["slowest"].size(), 20u);
  EXPECT_EQ(report["slowest"][0]["task"], "one");
  EXPECT_DOUBLE_EQ(report["slowest"][1]["wall"].get<double>(), 0.03);
  EXPECT_DOUBLE_EQ(report["slowest"][19]["wall"].get<double>(), 0.012);
  const json& work = report["kinds"][0];
  EXPECT_EQ(work["count"], 30u);
  // The percentile is a nearest rank: 0.5 * 30 gives rank 15, or 15 ms, and 0.95 * 30 = 28.5 goes
  // up to rank 29.
  EXPECT_DOUBLE_EQ(work["wallP50"].get<double>(), 0.015);
  EXPECT_DOUBLE_EQ(work["wallP95"].get<double>(), 0.029);
  EXPECT_DOUBLE_EQ(work["wallMax"].get<double>(), 0.03);
  EXPECT_DOUBLE_EQ(work["cpuP95"].get<double>(), 0.0029);
  // Kinds stand in the order of their first spans, and the two waits do get rows here, which puts
  // this one at index 3.
  const json& one = report["kinds"][3];
  EXPECT_EQ(one["name"], "one");
  EXPECT_DOUBLE_EQ(one["wallP95"].get<double>(), 0.5);
  // The span has no CPU reading, so the share has nothing to divide by and must be 0, not NaN.
  EXPECT_EQ(one["spinShare"], 0.0);

  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  // Rank 0.95 * 20 = 19 is hit exactly, where interpolating would give 19.05. A fraction of 0
  // still picks the first value, and an empty list gives 0.
  EXPECT_EQ(cpuview::percentile(twenty, 0.95), 19.0);
  EXPECT_EQ(cpuview::percentile(twenty, 0.5), 10.0);
  EXPECT_EQ(cpuview::percentile({4.0}, 0.95), 4.0);
  EXPECT_EQ(cpuview::percentile({}, 0.5), 0.0);
  EXPECT_EQ(cpuview::percentile({1.0, 2.0}, 0.0), 1.0);
}

}  // namespace
