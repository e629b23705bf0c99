/*
 * Checks how profile::fromRecording turns raw recorder events into spans, marks and flows. The
 * tests build event records with fixed nanosecond times, store them directly through storeEvent on
 * short-lived named threads, and compare the report, whose times are in seconds. Fixed times make
 * the expected values exact, which real scopes could not offer. Since recordOn joins its thread
 * before returning, the threads appear in the report in the order of the calls.
 */
#include "engine/core/profile/trace_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"

namespace trace = tessaro::audio_engine::core::trace;
namespace core = tessaro::audio_engine::core;
namespace profile = tessaro::audio_engine::profile;

namespace {

// Builds a record with no arguments, notes or synth time; NaN stands for an unset synth time. CPU
// and core fields keep their defaults, so a test that needs readings sets them. The name is kept
// as a pointer, hence the string literals passed in.
trace::detail::EventRecord event(trace::EventKind kind, const char* name, std::int64_t start, std::int64_t end) {
  trace::detail::EventRecord record;
  record.kind = kind;
  record.staticName = name;
  record.start = start;
  record.end = end;
  record.synthTime = NAN;
  return record;
}

// Records the events on a thread of its own, named and labelled as given.
void recordOn(const char* name, const std::function<void()>& produce) {
  // Capturing by reference is sound because the join below keeps name and produce alive until the
  // thread is done.
  std::thread thread([&] {
    core::setThreadName(name, name);
    produce();
  });
  thread.join();
}

// A new start drops what was recorded before, so the exact counts of threads, spans and marks in
// the tests hold.
class TraceReport : public testing::Test {
 protected:
  void SetUp() override { trace::start({trace::Mode::trace, std::nullopt, {}}); }
  void TearDown() override {
    trace::stop();
    trace::discard();
  }
};

// The origin is the earliest span start over all threads: "early" at 2'000'000'000 ns gives 2.0 s,
// although "block" was stored first. Block then runs from 3.0 - 2.0 = 1.0 to 1.5.
TEST_F(TraceReport, SpansCarryTheirEventAndTimesCountFromTheEarliestStart) {
  recordOn("tso.render", [] {
    auto span = event(trace::EventKind::Complete, "block", 3'000'000'000, 3'500'000'000);
    span.argName1 = "block";
    span.value1 = 12;
    span.argName2 = "beat";
    span.value2 = -4;
    span.synthTime = 7.25;
    span.threadCpuStart = 1'000'000;
    span.threadCpuEnd = 1'250'000;
    span.coreStart = 2;
    span.coreEnd = 5;
    span.notes = "deck a\nlane 2\n";
    // Argument text is a list of members without the outer braces; the report holds it as a parsed
    // object.
    span.args = "\"blocks\":3";
    trace::detail::storeEvent(span);
    auto mark = event(trace::EventKind::Instant, "park", 1'000'000'000, 1'000'000'000);
    mark.threadCpuStart = mark.threadCpuEnd = 2'000'000;
    mark.coreStart = 3;
    trace::detail::storeEvent(mark);
  });
  recordOn("tso.pool.1", [] {
    trace::detail::storeEvent(event(trace::EventKind::Complete, "early", 2'000'000'000, 2'000'000'001));
  });
  const profile::Trace report = profile::fromRecording(false);
  EXPECT_DOUBLE_EQ(report.origin, 2.0);
  ASSERT_EQ(report.threads.size(), 2u);
  EXPECT_EQ(report.threads[0].name, "tso.render");
  EXPECT_EQ(report.threads[0].osName, "tso.render");
  EXPECT_NE(report.threads[0].osThreadId, 0u);
  ASSERT_EQ(report.spans.size(), 2u);
  const profile::Span& span = report.spans[0];
  EXPECT_EQ(span.thread, report.threads[0].index);
  EXPECT_EQ(span.name, "block");
  EXPECT_DOUBLE_EQ(span.start, 1.0);
  EXPECT_DOUBLE_EQ(span.end, 1.5);
  EXPECT_EQ(span.notes, (std::vector<std::string>{"deck a", "lane 2"}));
  EXPECT_EQ(span.argName1, "block");
  EXPECT_EQ(span.argValue1, 12);
  EXPECT_EQ(span.argName2, "beat");
  EXPECT_EQ(span.argValue2, -4);
  EXPECT_EQ(span.synthTime, 7.25);
  EXPECT_EQ(span.args, nlohmann::json({{"blocks", 3}}));
  // CPU times are converted to seconds but not shifted by the origin: 1'000'000 ns is 0.001 s.
  EXPECT_DOUBLE_EQ(span.cpuStart, 0.001);
  EXPECT_DOUBLE_EQ(span.cpuEnd, 0.00125);
  EXPECT_TRUE(span.hasCpu());
  EXPECT_EQ(span.core, 2);
  EXPECT_EQ(span.coreEnd, 5);
  EXPECT_DOUBLE_EQ(report.spans[1].end, 1e-9);
  ASSERT_EQ(report.marks.size(), 1u);
  // Marks do not move the origin, so one at 1.0 s lies at 1.0 - 2.0 = -1.0.
  EXPECT_DOUBLE_EQ(report.marks[0].time, -1.0);  // before the first span
  EXPECT_DOUBLE_EQ(report.marks[0].cpu, 0.002);
  EXPECT_EQ(report.marks[0].core, 3);
}

TEST_F(TraceReport, NotesArgsAndCpuReadingsTable) {
  struct Case {
    const char* notes;
    const char* args;
    std::int64_t cpuStart, cpuEnd;
    std::vector<std::string> expectedNotes;
    nlohmann::json expectedArgs;
    bool startKnown, endKnown;
  };
  // Notes are split at newlines and a final newline ends a line without opening another: "a\n\n"
  // gives "a" and an empty note, "\n" one empty note, and empty text none. Arguments that are
  // blank or do not parse become a null JSON value instead of failing the report. An end reading
  // without a start reading is dropped, while a start without an end is kept.
  const std::vector<Case> cases = {
      {"a\nb\n", "", 1, 2, {"a", "b"}, nullptr, true, true},
      {"a\n\n", "\"x\":1,\"y\":\"z\"", 1, 2, {"a", ""}, {{"x", 1}, {"y", "z"}}, true, true},
      {"a\nb", "not json", 1, 2, {"a", "b"}, nullptr, true, true},
      {"", " ", -1, 5, {}, nullptr, false, false},  // no start reading: both unknown
      {"\n", "\"n\":[1,2]", 7, -1, {""}, {{"n", {1, 2}}}, true, false},
  };
  recordOn("tso.render", [&] {
    for (const Case& c : cases) {
      auto span = event(trace::EventKind::Complete, "s", 0, 1);
      span.notes = c.notes;
      span.args = c.args;
      span.threadCpuStart = c.cpuStart;
      span.threadCpuEnd = c.cpuEnd;
      trace::detail::storeEvent(span);
    }
  });
  const profile::Trace report = profile::fromRecording(false);
  ASSERT_EQ(report.spans.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Adds the index of the case to a failure message, as the rows have no names.
    SCOPED_TRACE(i);
    const profile::Span& span = report.spans[i];
    EXPECT_EQ(span.notes, cases[i].expectedNotes);
    EXPECT_EQ(span.args, cases[i].expectedArgs);
    EXPECT_EQ(!std::isnan(span.cpuStart), cases[i].startKnown);
    EXPECT_EQ(!std::isnan(span.cpuEnd), cases[i].endKnown);
    // Both readings are needed, so the last row, with a start of 7 and no end, has no CPU time.
    EXPECT_EQ(span.hasCpu(), cases[i].startKnown && cases[i].endKnown);
    EXPECT_TRUE(span.argName1.empty());
  }
}

TEST_F(TraceReport, FlowsPairTheirStartAndEndByNameAndId) {
  const auto flow = [](trace::EventKind kind, const char* name, std::uint64_t id, std::int64_t at) {
    auto record = event(kind, name, at, at);
    // A flow's id travels in the signed value1 field. The id 0x8000000000000000 does not fit a
    // positive int64 and turns negative here, so it shows that pairing survives the conversion.
    record.value1 = static_cast<std::int64_t>(id);
    trace::detail::storeEvent(record);
  };
  recordOn("tso.stretch.1", [&] {
    flow(trace::EventKind::FlowStart, "reply", 1, 100);
    flow(trace::EventKind::FlowStart, "reply", 1, 200);  // replaces the first
    flow(trace::EventKind::FlowStart, "reply", 0x8000000000000000u, 300);
    flow(trace::EventKind::FlowStart, "other", 2, 400);  // never ends
  });
  recordOn("tso.render", [&] {
    // The one span sets the origin to 1000 ns, which puts the flow starts on the other thread at
    // negative times.
    trace::detail::storeEvent(event(trace::EventKind::Complete, "block", 1000, 2000));
    flow(trace::EventKind::FlowEnd, "reply", 1, 1500);
    flow(trace::EventKind::FlowEnd, "reply", 1, 1600);  // its start is used up
    flow(trace::EventKind::FlowEnd, "reply", 0x8000000000000000u, 1700);
    flow(trace::EventKind::FlowEnd, "reply", 3, 1800);  // no start
    // An instant without a CPU reading yields no mark, and the counter below yields neither a mark
    // nor a span.
    trace::detail::storeEvent(event(trace::EventKind::Instant, "no cpu", 1900, 1900));
    auto counter = event(trace::EventKind::Counter, nullptr, 1900, 1900);
    counter.pooledName = "level";
    trace::detail::storeEvent(counter);
  });
  const profile::Trace report = profile::fromRecording(false);
  // Two pairs remain out of four starts and four ends. For id 1 the later start counts: 200 - 1000
  // = -800 ns, with its end at 1500 - 1000 = 500 ns.
  ASSERT_EQ(report.flows.size(), 2u);
  EXPECT_EQ(report.flows[0].name, "reply");
  EXPECT_EQ(report.flows[0].fromThread, report.threads[0].index);
  EXPECT_EQ(report.flows[0].toThread, report.threads[1].index);
  EXPECT_DOUBLE_EQ(report.flows[0].start, -800e-9);
  EXPECT_DOUBLE_EQ(report.flows[0].end, 500e-9);
  EXPECT_DOUBLE_EQ(report.flows[1].start, -700e-9);
  EXPECT_TRUE(report.marks.empty());
  EXPECT_EQ(report.spans.size(), 1u);
}

TEST_F(TraceReport, WithoutSpansTimesCountFromTheRecordingStart) {
  recordOn("tso.pool.1", [] {
    auto mark = event(trace::EventKind::Instant, "wake", 5'000, 5'000);
    // Zero is a valid reading, unlike a negative one, so this instant does become a mark.
    mark.threadCpuStart = 0;
    trace::detail::storeEvent(mark);
  });
  const profile::Trace kept = profile::fromRecording(false);
  EXPECT_EQ(kept.origin, 0.0);
  ASSERT_EQ(kept.marks.size(), 1u);
  // With no span to count from, the origin stays 0 and 5'000 ns is simply converted to 5e-6 s.
  EXPECT_DOUBLE_EQ(kept.marks[0].time, 5e-6);
  EXPECT_EQ(profile::fromRecording(true).marks.size(), 1u);  // read, then released
  const profile::Trace released = profile::fromRecording(false);
  EXPECT_TRUE(released.threads.empty());
  EXPECT_TRUE(released.marks.empty());
}

}  // namespace
