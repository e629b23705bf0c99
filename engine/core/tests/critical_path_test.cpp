/*
 * Checks how the CPU view explains the time its render thread spends waiting. A stretching wait is
 * blamed on the request behind a reply flow that arrived in time, failing that on the request that
 * finished last, marked as likely, and otherwise stays unexplained. Waits for the effects lanes
 * are explained by a fitting flow alone. The tests add spans and flows to a small trace and read
 * the result from the criticalPath section or straight from explainRenderWaits. At the end, random
 * traces compare that search with a plain scan.
 */
#include "engine/core/profile/critical_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/profile/cpu_view.h"
#include "engine/core/tests/cpu_view_values.h"

namespace {

using namespace cpu_view_test;

// These are trace indices, not OS thread ids. A second stretch thread is added as 3 where needed,
// and the random test reaches it as kStretch + 1.
constexpr std::int32_t kRender = 1;
constexpr std::int32_t kStretch = 2;

// Holds the threads only. A test must add a span before it asks for a report, since analyze
// returns an empty object without one.
profile::Trace renderTrace() {
  profile::Trace trace;
  trace.threads.push_back(thread(kRender, "render", 10, "tso.render"));
  trace.threads.push_back(thread(kStretch, "stretch", 11, "tso.stretch.1"));
  return trace;
}

// start is the moment on the sending thread and end the arrival on the receiving one. So start is
// looked up in the sender's spans, and end is held against the wait.
profile::Flow flow(const char* name, std::int32_t from, std::int32_t to, double start, double end) {
  return profile::Flow{name, from, to, start, end};
}

// The recording is empty, so times and shares rest on the trace alone.
json criticalPathOf(const profile::Trace& trace) {
  return cpuview::analyze(cpu::Recording{}, trace, machine())["criticalPath"];
}

TEST(CriticalPath, WithoutARenderThreadThereAreNoWaits) {
  profile::Trace trace;
  // Has the index that render has in the other tests, but not its name, so its feed wait is not
  // counted.
  trace.threads.push_back(thread(1, "pool worker"));
  trace.spans.push_back(span(1, "feed wait", 0.0, 1.0));
  const json path = criticalPathOf(trace);
  // The section keeps its full shape, with zeros and empty arrays, when there is nothing to
  // explain.
  EXPECT_EQ(path, json({{"waited", 0.0},
                        {"share", 0.0},
                        {"count", 0u},
                        {"explained", {{"byFlow", 0u}, {"likely", 0u}, {"not", 0u}}},
                        {"kinds", json::array()},
                        {"nodes", json::array()},
                        {"longest", json::array()}}));
}

TEST(CriticalPath, AReplyFlowBlamesTheRequestThatEndedWithinAMillisecond) {
  // Two replies arrive during the wait; the second answers a request that ends 3 ms after it.
  profile::Trace trace = renderTrace();
  trace.threads.push_back(thread(3, "stretch", 12, "tso.stretch.2"));
  trace.spans.push_back(span(kRender, "feed wait", 1.0, 1.01));
  // Covers the flow's start at 0.996 and ends 0.5 ms after the wait, which is within the
  // millisecond allowed.
  trace.spans.push_back(withNotes(span(kStretch, "stretch request", 0.995, 1.0105, NAN, NAN, 2, 2), {"deck a"}));
  trace.spans.push_back(withNotes(span(3, "stretch request", 1.0, 1.013, NAN, NAN, 2, 2), {"deck b"}));
  trace.flows.push_back(flow("stretch reply", kStretch, kRender, 0.996, 1.005));
  // Arrives during the wait and after the other reply, but its request ends at 1.013, too late to
  // have ended a wait that was over at 1.01.
  trace.flows.push_back(flow("stretch reply", 3, kRender, 1.0, 1.008));
  const json path = criticalPathOf(trace);
  EXPECT_EQ(path["explained"], json({{"byFlow", 1u}, {"likely", 0u}, {"not", 0u}}));
  const json& wait = path["longest"][0];
  EXPECT_EQ(wait["blocker"]["node"], "deck a");
  EXPECT_FALSE(wait["blocker"].contains("likely"));
  EXPECT_EQ(wait["text"], "render waited 10.00 ms on stretch request, tso.stretch.1, core 2 P");
  EXPECT_EQ(path["nodes"], json::array({{{"node", "deck a"}, {"seconds", 0.01}, {"count", 1u}, {"longest", 0.01}}}));
  EXPECT_EQ(path["kinds"], json::array({{{"kind", "stretching"}, {"seconds", 0.01}, {"count", 1u}, {"longest", 0.01}}}));
  // The profile lasts until the latest span end, 1.013 s, and that is what the share divides by.
  EXPECT_DOUBLE_EQ(path["share"].get<double>(), cpuview::roundTo(0.01 / 1.013, 0.00001));
}

TEST(CriticalPath, WithoutAReplyTheRequestThatFinishedLastIsLikely) {
  profile::Trace trace = renderTrace();
  // Encloses the wait and says where it happened: the text takes beat 7 from here, not the wait's
  // own block 99.
  profile::Span block = span(kRender, "render block", 0.9, 1.2);
  block.argName1 = "beat";
  block.argValue1 = 7;
  trace.spans.push_back(block);
  profile::Span wait = span(kRender, "feed wait", 1.0, 1.0035);
  wait.argName1 = "block";
  wait.argValue1 = 99;
  trace.spans.push_back(wait);
  trace.spans.push_back(withNotes(span(kStretch, "stretch request", 0.99, 1.002, NAN, NAN, 1, 3), {"deck c"}));
  // Its end lies 96.5 ms past the wait's, so the earlier request remains the last one that
  // finished in time.
  trace.spans.push_back(span(kStretch, "stretch request", 1.0, 1.1));  // ends long after the wait
  const json path = criticalPathOf(trace);
  EXPECT_EQ(path["explained"], json({{"byFlow", 0u}, {"likely", 1u}, {"not", 0u}}));
  const json& longest = path["longest"][0];
  EXPECT_EQ(longest["where"], "beat 7");
  EXPECT_EQ(longest["blocker"]["likely"], true);
  // The request began on core 1 and ended on core 3; the text names the latter.
  EXPECT_EQ(longest["text"],
            "render beat 7 waited 3.50 ms on stretch request, tso.stretch.1, core 3 P (likely: no reply's flow says; it "
            "finished last while render waited)");
  // A likely blocker counts towards its node just as one found by flow does.
  EXPECT_EQ(path["nodes"][0]["node"], "deck c");
}

TEST(CriticalPath, EffectsLaneWaitsAreExplainedByFlowsArrivingInTime) {
  // The wait runs from 2.0 to 2.002. A flow explains it if its name fits the wait and it arrives
  // between the wait's start and shortly after its end: 0.05 ms late is accepted, 0.2 ms is not.
  // An arrival of -0.0025 means 1.9995, which is before the start.
  const struct {
    const char* wait;
    const char* flowName;
    double arrival;  // after the wait's end
    const char* text;
  } cases[] = {
      {"waitProcessAudio", "master job", 0.00005,
       "render waited 2.00 ms on the effects library's master job (its threads are not traced)"},
      {"waitProcessAudio", "master job", 0.0002, "render waited 2.00 ms on master lane (nothing traced ended it)"},
      {"waitProcessAudioMaster", "effects batch", 0.0, "render waited 2.00 ms on master lane (nothing traced ended it)"},
      {"waitQueuedProcessAudioBatch", "effects batch", -0.001,
       "render waited 2.00 ms on the effects library's effects batch (its threads are not traced)"},
      {"waitQueuedProcessAudioBatch", "effects batch", -0.0025,  // arrived before the wait began
       "render waited 2.00 ms on track lanes (nothing traced ended it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wait) + " " + std::to_string(c.arrival));
    profile::Trace trace = renderTrace();
    trace.spans.push_back(span(kRender, c.wait, 2.0, 2.002));
    // The trace lists no thread 5, so a blocker can be named by the flow only, not by a span.
    trace.flows.push_back(flow(c.flowName, 5, kRender, 1.9, 2.002 + c.arrival));
    const json path = criticalPathOf(trace);
    const json& wait = path["longest"][0];
    EXPECT_EQ(wait["text"], c.text);
    // The expected text also tells whether a blocker is expected, which saves a column in the
    // table.
    const bool explained = std::string(c.text).find("effects library") != std::string::npos;
    EXPECT_EQ(path["explained"]["byFlow"], explained ? 1u : 0u);
    EXPECT_EQ(wait.contains("blocker"), explained);
    if (explained) {
      EXPECT_EQ(wait["blocker"]["task"], c.flowName);
      EXPECT_DOUBLE_EQ(wait["blocker"]["end"].get<double>(), cpuview::roundTo(2.002 + c.arrival, 0.000001));
    }
    // The prefix also matches waitProcessAudioMaster but not waitQueuedProcessAudioBatch. The node
    // is master even if no flow explained the wait.
    if (std::string(c.wait).starts_with("waitProcessAudio")) {
      EXPECT_EQ(path["nodes"][0]["node"], "master");
    }
  }
}

TEST(CriticalPath, AWaitInsidePrepareThroughLooksForRepliesFromItsStart) {
  profile::Trace trace = renderTrace();
  // Moves the start of the search back from 1.01 to 1.0. Without this span the reply at 1.005
  // would come too early for the wait.
  trace.spans.push_back(span(kRender, "prepareThrough", 1.0, 1.02));
  trace.spans.push_back(span(kRender, "feed wait", 1.01, 1.015));
  trace.spans.push_back(withNotes(span(kStretch, "stretch request", 1.001, 1.004), {"deck d"}));
  trace.flows.push_back(flow("stretch reply", kStretch, kRender, 1.002, 1.005));  // before the wait began
  // The results point at spans inside trace, so trace has to stay alive and unchanged while they
  // are used.
  const auto waits = cpuview::explainRenderWaits(trace);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].kind, "stretching");
  ASSERT_NE(waits[0].flowSpan, nullptr);
  EXPECT_EQ(waits[0].flowSpan->notes[0], "deck d");
}

TEST(CriticalPath, MillisecondsAndTheLongestTwenty) {
  // Two decimals below 100 ms, none from there on.
  EXPECT_EQ(cpuview::formatMilliseconds(0.0999), "99.90 ms");
  EXPECT_EQ(cpuview::formatMilliseconds(0.1), "100 ms");
  EXPECT_EQ(cpuview::formatMilliseconds(0.0), "0.00 ms");
  profile::Trace trace = renderTrace();
  // Wait i lasts i milliseconds, so the twenty longest run from 25 down to 6 ms. The trace has no
  // requests or flows, which leaves the waits unexplained.
  for (int i = 1; i <= 25; ++i) trace.spans.push_back(span(kRender, "feed wait", i, i + i * 0.001));
  const json path = criticalPathOf(trace);
  EXPECT_EQ(path["count"], 25u);
  EXPECT_EQ(path["explained"]["not"], 25u);
  ASSERT_EQ(path["longest"].size(), 20u);
  EXPECT_EQ(path["longest"][0]["seconds"], 0.025);
  EXPECT_EQ(path["longest"][19]["seconds"], 0.006);
  EXPECT_EQ(path["longest"][0]["text"], "render waited 25.00 ms on stretching (nothing traced ended it)");
  // The sum takes in the five waits that are not listed: 1 + 2 + ... + 25 = 325 ms.
  EXPECT_DOUBLE_EQ(path["waited"].get<double>(), 0.325);
}

// The waits' explanations as a plain scan over every span and flow finds them, for comparison
// with the bisecting search.
std::vector<cpuview::RenderWait> explainByScanning(const profile::Trace& trace) {
  const std::int32_t render = cpuview::renderThreadId(trace);
  std::vector<cpuview::RenderWait> waits;
  const auto sortedSpans = [&](std::int32_t t) {
    std::vector<const profile::Span*> spans;
    for (const profile::Span& s : trace.spans) {
      if (s.thread == t) spans.push_back(&s);
    }
    // On equal starts the longer span goes first, so an enclosing span is met before what it
    // encloses.
    std::stable_sort(spans.begin(), spans.end(), [](auto* a, auto* b) { return a->start != b->start ? a->start < b->start : a->end > b->end; });
    return spans;
  };
  const auto firstContaining = [&](std::int32_t t, double time, const char* name) -> const profile::Span* {
    for (const profile::Span* s : sortedSpans(t)) {
      // A microsecond of slack on both sides lets a time right on the edge of a span count as
      // inside. Because of the sort, the match is the earliest and, on a tie, the longest.
      if (s->start <= time + 1e-6 && s->end >= time - 1e-6 && s->name == name) return s;
    }
    return nullptr;
  };
  const auto flowsNamed = [&](const char* name) {
    std::vector<const profile::Flow*> flows;
    for (const profile::Flow& f : trace.flows) {
      if (f.toThread == render && f.name == name) flows.push_back(&f);
    }
    // Ordered by arrival; the stable sort keeps trace order for equal arrivals, so ties have one
    // defined outcome.
    std::stable_sort(flows.begin(), flows.end(), [](auto* a, auto* b) { return a->end < b->end; });
    return flows;
  };
  std::vector<const profile::Span*> requests;
  for (const profile::Span& s : trace.spans) {
    if (s.name == "stretch request") requests.push_back(&s);
  }
  // Ordered by end, so the last request that passes the check further down is the one that
  // finished latest.
  std::stable_sort(requests.begin(), requests.end(), [](auto* a, auto* b) { return a->end < b->end; });
  // Waits are collected in trace order, which the comparison by index relies on.
  for (const profile::Span& w : trace.spans) {
    if (w.thread != render || w.name != "feed wait") continue;
    cpuview::RenderWait wait;
    wait.wait = &w;
    wait.kind = "stretching";
    double t = w.start;
    // A reply may arrive while prepareThrough runs but before the wait itself begins, so the
    // window opens at the outer span's start.
    if (const profile::Span* p = firstContaining(render, t, "prepareThrough")) t = p->start;
    for (const profile::Flow* f : flowsNamed("stretch reply")) {
      // The arrival may be up to 0.1 ms past the wait's end; the request behind it gets a full
      // millisecond below.
      if (f->end < t - 1e-6 || f->end > w.end + 0.0001) continue;
      const profile::Span* s = firstContaining(f->fromThread, f->start, "stretch request");
      // Among fitting requests the one that ends latest wins. The strict comparison keeps the
      // earlier arrival when two end together.
      if (s != nullptr && (wait.flowSpan == nullptr || s->end > wait.flowSpan->end) && s->end <= w.end + 0.001) wait.flowSpan = s;
    }
    if (wait.flowSpan == nullptr) {
      const profile::Span* last = nullptr;
      for (const profile::Span* r : requests) {
        if (r->end <= w.end + 0.001) last = r;
      }
      // If even the last request to finish did so before the wait began, the others did too, and
      // none is likely.
      if (last != nullptr && w.start <= last->end) wait.likelySpan = last;
    }
    waits.push_back(wait);
  }
  return waits;
}

TEST(CriticalPath, BisectionFindsWhatAScanFinds) {
  // A fixed seed gives the same traces on a rerun, so the round and index printed by a failure can
  // be found again.
  std::mt19937 random(20);
  std::uniform_real_distribution<double> at(0.0, 1.0);
  std::uniform_real_distribution<double> length(0.0, 0.02);
  for (int round = 0; round < 30; ++round) {
    profile::Trace trace = renderTrace();
    trace.threads.push_back(thread(3, "stretch", 12, "tso.stretch.2"));
    for (int i = 0; i < 300; ++i) {
      const double start = at(random);
      const double end = start + length(random);
      switch (i % 5) {
        case 0: trace.spans.push_back(span(kRender, "feed wait", start, end)); break;
        // The extra 10 ms give more waits a chance to start inside one of these spans.
        case 1: trace.spans.push_back(span(kRender, "prepareThrough", start, end + 0.01)); break;
        case 2:
        case 3: trace.spans.push_back(span(kStretch + i % 2, "stretch request", start, end)); break;
        default: trace.spans.push_back(span(kStretch, "other", start, end)); break;
      }
      // Drawn apart from the spans, so a flow may start in no request at all or arrive outside any
      // wait, and the search has to reject it.
      const double flowStart = at(random);
      trace.flows.push_back(flow("stretch reply", kStretch + i % 2, kRender, flowStart, flowStart + length(random)));
    }
    const auto expected = explainByScanning(trace);
    const auto found = cpuview::explainRenderWaits(trace);
    ASSERT_EQ(found.size(), expected.size());
    int explained = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Pointers are compared, not contents. Both results point into the same trace, so picking
      // another span with equal times would still show.
      ASSERT_EQ(found[i].wait, expected[i].wait);
      ASSERT_EQ(found[i].flowSpan, expected[i].flowSpan) << round << " " << i;
      ASSERT_EQ(found[i].likelySpan, expected[i].likelySpan) << round << " " << i;
      explained += found[i].flowSpan != nullptr;
    }
    // Without this, a round in which neither side found a flow would pass without testing that
    // search.
    EXPECT_GT(explained, 0);
  }
}

}  // namespace
