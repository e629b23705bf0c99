/*
 * Checks the text that writeChromeTrace makes of recorded events, in some tests byte for byte and
 * in others parsed as JSON. The fixture starts a recording and gives each test a folder of its
 * own; at the end it stops the recording and discards it, because the recorder is shared by the
 * whole process. Events are recorded on short-lived threads, either as hand-built records passed
 * to storeEvent or through Scope, and are then written to a file and read back. The later tests
 * cover writes that fail and writes made while other threads still record.
 */
#include "engine/core/trace/chrome_trace_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/signal/signal_taps.h"
#include "engine/core/tests/trace_test_folder.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace trace = tessaro::audio_engine::core::trace;
namespace core = tessaro::audio_engine::core;
using trace_test::readBytes;

namespace {

constexpr const char* kOpening = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
constexpr const char* kClosing = "\n]}\n";

std::string processEvent(const std::string& name) {
  return "{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"" + name + "\"}}";
}

// Builds a record with only the fields that every case needs; a case then sets the extra ones it
// is about. Times are in nanoseconds, while the written trace has microseconds with three
// decimals.
trace::detail::EventRecord event(trace::EventKind kind, const char* name, std::int64_t start, std::int64_t end) {
  trace::detail::EventRecord record;
  record.kind = kind;
  record.staticName = name;
  record.start = start;
  record.end = end;
  // NAN means that there is no synth time, so the member is left out of the args. Infinity is not
  // the same: it is written as null.
  record.synthTime = NAN;
  return record;
}

// The index of the calling thread's log: the one thread of the recording that records.
std::int32_t ownIndex() {
  // Every visited thread overwrites the index, so the last one visited wins. The result is right
  // only while a single thread has recorded since the last start.
  std::int32_t index = 0;
  trace::visit([&](const trace::RecordedThread& thread) { index = thread.index; }, nullptr, false);
  return index;
}

class ChromeTrace : public testing::Test {
 protected:
  void SetUp() override { trace::start({trace::Mode::trace, std::nullopt, {}}); }
  void TearDown() override {
    trace::stop();
    trace::discard();
  }
  std::filesystem::path target() const { return folder.path() / "trace.json"; }
  trace_test::TestFolder folder;
};

TEST_F(ChromeTrace, ARecordingWithoutEventsIsTheProcessAlone) {
  // The thread gets a name but records nothing, so the expected text has no metadata for it.
  std::thread named([] { core::setThreadName("tso.render", "render", "", trace::ThreadKind::Render); });
  named.join();
  trace::writeChromeTrace(target(), "tso \"engine\"");
  EXPECT_EQ(readBytes(target()), std::string(kOpening) + processEvent("tso \\\"engine\\\"") + kClosing);
  // The target must be the only entry, which also shows that a successful write leaves no second
  // file beside it.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"trace.json"});
}

TEST_F(ChromeTrace, EventsAreWrittenMemberByMember) {
  struct Case {
    const char* what;
    trace::detail::EventRecord record;
    std::string expected;  // after "{\"pid\":1,\"tid\":T,"
  };
  std::vector<Case> cases;
  // 1000 ns to 3500 ns gives ts 1.000 and a duration of 2500 ns, written as 2.500.
  cases.push_back({"a bare scope has no args", event(trace::EventKind::Complete, "plain", 1000, 3500),
                   "\"name\":\"plain\",\"ts\":1.000,\"ph\":\"X\",\"dur\":2.500}"});
  {
    // The odd nanosecond shows that no digit is lost: 2,000,001 ns is written as 2000.001, and
    // 2,500,000 - 2,000,001 = 499,999 ns as 499.999. The CPU times work alike: 7,250,500 -
    // 7,000,000 = 250,500 ns gives a tdur of 250.500.
    auto r = event(trace::EventKind::Complete, "mix \"block\"", 2'000'001, 2'500'000);
    r.argName1 = "block";
    r.value1 = 12;
    r.argName2 = "lanes";
    r.value2 = -3;
    r.threadCpuStart = 7'000'000;
    r.threadCpuEnd = 7'250'500;
    r.synthTime = 0.1;
    // Notes are split at line breaks into the "nodes" array. The empty line between the two breaks
    // is kept as an empty string.
    r.notes = "deck a\n\nlast";
    // These are ready-made JSON members, put into the args object as they stand, so whoever fills
    // them in must quote and escape them.
    r.args = "\"gain\":0.5";
    r.coreStart = 2;
    r.coreEnd = 5;
    cases.push_back({"a scope with everything", r,
                     "\"name\":\"mix \\\"block\\\"\",\"ts\":2000.001,\"tts\":7000.000,\"tdur\":250.500,\"ph\":\"X\","
                     "\"dur\":499.999,\"args\":{\"block\":12,\"lanes\":-3,\"synthTime\":0.1,\"nodes\":[\"deck a\",\"\","
                     "\"last\"],\"gain\":0.5,\"core\":2,\"coreEnd\":5}}"});
  }
  {
    auto r = event(trace::EventKind::Complete, "same core", 0, 0);
    // Without an end reading there is no difference to write, so tts appears without tdur.
    r.threadCpuStart = 5;
    // When a scope ends on the core it began on, only "core" is written; "coreEnd" appears only if
    // the two differ.
    r.coreStart = r.coreEnd = 2;
    // JSON has no number for infinity, so null is expected.
    r.synthTime = std::numeric_limits<double>::infinity();
    cases.push_back({"cpu start alone, one core", r,
                     "\"name\":\"same core\",\"ts\":0.000,\"tts\":0.005,\"ph\":\"X\",\"dur\":0.000,"
                     "\"args\":{\"synthTime\":null,\"core\":2}}"});
  }
  {
    auto r = event(trace::EventKind::Instant, "tick", 1, 1);
    cases.push_back({"an instant always has args", r, "\"name\":\"tick\",\"ts\":0.001,\"ph\":\"i\",\"s\":\"t\",\"args\":{}}"});
  }
  {
    auto r = event(trace::EventKind::Counter, nullptr, 1500, 1500);
    // The static name is null here, so the written name has to come from pooledName.
    r.pooledName = "memory MB";
    r.args = "\"stems\":1.5";
    // Set on purpose although the expected text has no core: a counter must drop it.
    r.coreStart = 3;
    cases.push_back({"a counter never has a core", r,
                     "\"name\":\"memory MB\",\"ts\":1.500,\"ph\":\"C\",\"args\":{\"stems\":1.5}}"});
  }
  {
    auto r = event(trace::EventKind::FlowStart, "stretch reply", 10, 10);
    // For flow events value1 is the id that ties start and end together. It goes out as a
    // hexadecimal string, so 255 becomes "0xff".
    r.value1 = 255;
    cases.push_back({"a flow start", r, "\"name\":\"stretch reply\",\"ts\":0.010,\"ph\":\"s\",\"cat\":\"stretch reply\",\"id\":\"0xff\"}"});
  }
  {
    auto r = event(trace::EventKind::FlowEnd, "stretch reply", 20, 20);
    // The id is written as an unsigned 64-bit value, so -1 comes out as sixteen f digits and not
    // with a minus sign.
    r.value1 = -1;
    cases.push_back({"a flow end", r,
                     "\"name\":\"stretch reply\",\"ts\":0.020,\"ph\":\"f\",\"bp\":\"e\",\"cat\":\"stretch reply\","
                     "\"id\":\"0xffffffffffffffff\"}"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new recording for each case keeps the events and threads of the case before out of the
    // expected text.
    trace::start({trace::Mode::trace, std::nullopt, {}});
    std::string text;
    // The write and the comparison run on the recording thread itself, because currentThreadId has
    // to return the id that the thread_os_id entry holds.
    std::thread producer([&] {
      core::setThreadName("tso.stretch.rx", "stretch replies", "deck-a", trace::ThreadKind::StretchReplies);
      // The label replaces the key in the displayed name: "deck-a" is shown as Track "A", with its
      // quotes escaped in the JSON.
      trace::setKeyLabel("deck-a", "Track \"A\"");
      trace::detail::storeEvent(c.record);
      const std::int32_t index = ownIndex();
      const std::string tid = std::to_string(index);
      const std::string id = std::to_string(core::currentThreadId());
      trace::writeChromeTrace(target(), "tso");
      EXPECT_EQ(readBytes(target()),
                std::string(kOpening) + processEvent("tso") + ",\n" +
                    "{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid +
                    ",\"name\":\"thread_name\",\"args\":{\"name\":\"stretch replies (Track \\\"A\\\")\"}},\n"
                    "{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid + ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":" + tid +
                    "}},\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid +
                    ",\"name\":\"thread_kind\",\"args\":{\"kind\":\"stretch replies\"}},\n"
                    "{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid + ",\"name\":\"thread_os_id\",\"args\":{\"id\":" + id +
                    ",\"name\":\"tso.stretch.rx\"}},\n{\"pid\":1,\"tid\":" + tid + "," + c.expected + kClosing);
    });
    producer.join();
  }
}

TEST_F(ChromeTrace, NumbersMatchTheirPrintfForms) {
  // The values lie around the points where digits, sign or precision change. 9,007,199,254,740,993
  // has no exact double, so the printf form ends in .992 where the integer digits would give .993;
  // the writer has to agree with the printf form.
  const std::vector<std::int64_t> nanos = {0,         1,    999,         1000,  1500,          -1,
                                           -1500,     -999, 123'456'789, 999'999'999'999'999, 1'000'000'000'000'000,
                                           -999'999'999'999'999, 9'007'199'254'740'993, INT64_MAX, INT64_MIN};
  const std::vector<double> synthTimes = {0.1, 1e-5, 1.0 / 3.0, 123456789012.0, -0.0, 2.5e-300, 44100.0};
  std::thread producer([&] {
    for (std::int64_t ns : nanos) trace::detail::storeEvent(event(trace::EventKind::Complete, "t", ns, ns));
    for (double synthTime : synthTimes) {
      auto r = event(trace::EventKind::Complete, "s", 0, 0);
      r.synthTime = synthTime;
      trace::detail::storeEvent(r);
    }
  });
  producer.join();
  trace::writeChromeTrace(target(), "tso");
  const std::string text = readBytes(target());
  char expected[64];
  for (std::int64_t ns : nanos) {
    // The key in front and the comma behind bound the number, so 1.000 cannot be found inside a
    // longer one such as 11.000.
    std::snprintf(expected, sizeof expected, "\"ts\":%.3f,", static_cast<double>(ns) / 1000.0);
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  for (double synthTime : synthTimes) {
    // The braces are part of the searched text, so synthTime must also be the only argument of its
    // event.
    std::snprintf(expected, sizeof expected, "{\"synthTime\":%.9g}", synthTime);
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

TEST_F(ChromeTrace, ThreadsWithoutEventsAreLeftOutAndKeyNotesFillScopes) {
  std::thread quiet([] { core::setThreadName("tso.writer", "file writer", "", trace::ThreadKind::Encode); });
  quiet.join();
  std::thread keyed([] {
    core::setThreadName("tso.stretch.1", "stretch", "deck-b", trace::ThreadKind::Stretch);
    // The notes belong to the key "deck-b", which this thread was named with. A scope without a
    // note of its own gets them, while in a scope with one its own note replaces them.
    trace::setKeyNotes("deck-b", "b.wav");
    trace::Scope own("own");
    own.note("mine");
    trace::Scope plain("plain");
  });
  keyed.join();
  trace::writeChromeTrace(target(), "tso");
  const auto document = nlohmann::json::parse(readBytes(target()));
  std::vector<std::string> threadNames;
  // If an event is missing, its args stay null, so the comparison below fails instead of passing
  // unnoticed.
  nlohmann::json plainArgs, ownArgs;
  for (const auto& e : document["traceEvents"]) {
    if (e["name"] == "thread_name") threadNames.push_back(e["args"]["name"]);
    if (e["name"] == "plain") plainArgs = e["args"];
    if (e["name"] == "own") ownArgs = e["args"];
  }
  EXPECT_EQ(threadNames, std::vector<std::string>{"stretch"});
  EXPECT_EQ(plainArgs["nodes"], nlohmann::json::array({"b.wav"}));
  EXPECT_EQ(ownArgs["nodes"], nlohmann::json::array({"mine"}));
}

TEST_F(ChromeTrace, AFailedWriteKeepsTheOldTraceAndLeavesNoTemporary) {
  std::thread producer([] {
    // 20,000 events take far more than the 64 KiB allowed below, so the write is bound to break
    // off partway.
    for (int i = 0; i < 20000; ++i) trace::Scope scope("s", "i", i);
  });
  producer.join();
  trace_test::writeBytes(target(), "old trace");
  const std::string expected = "cannot write the trace to " + target().string();
  {
    // The limit has a block of its own so that it is gone before the full write at the end of the
    // test.
    trace_test::FileSizeLimit limit(64 * 1024);
    try {
      trace::writeChromeTrace(target(), "tso");
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
  EXPECT_EQ(readBytes(target()), "old trace");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"trace.json"});
  try {
    // The writer does not create a missing parent folder; it reports the same error, with the full
    // target path.
    trace::writeChromeTrace(folder.path() / "missing" / "trace.json", "tso");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "cannot write the trace to " + (folder.path() / "missing" / "trace.json").string());
  }
  trace::writeChromeTrace(target(), "tso");
  // A failed write does not use up the recording, so a retry has everything: one process entry,
  // four metadata entries for the thread and 20,000 events.
  EXPECT_EQ(nlohmann::json::parse(readBytes(target()))["traceEvents"].size(), 1u + 4u + 20000u);
}

TEST_F(ChromeTrace, TheTapIndexIsWrittenFirstAndItsFailureNamesIt) {
  const std::filesystem::path taps = folder.path() / "taps";
  // Starts again in the mode with taps, in place of the recording that SetUp began.
  trace::start({trace::Mode::traceWithTaps, std::nullopt, taps});
  const float left[2] = {0.5f, 0.25f};
  ASSERT_TRUE(trace::tapByOrigin("in", "start", left, left, 2, 1));
  trace::writeChromeTrace(target(), "tso");
  EXPECT_NE(readBytes(taps / "index.json").find("\"file\":\"in.wav\",\"frames\":2"), std::string::npos);
  // Replaces the good trace just written, so that the last check can tell an untouched file from a
  // rewritten one.
  trace_test::writeBytes(target(), "old trace");
  // The index file has to go first, since a folder cannot be created where a file of that name
  // exists.
  std::filesystem::remove(taps / "index.json");
  std::filesystem::create_directory(taps / "index.json");  // a folder where the index goes
  try {
    trace::writeChromeTrace(target(), "tso");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "cannot write the trace to " + (taps / "index.json").string());
  }
  EXPECT_EQ(readBytes(target()), "old trace");
}

// Threads go on recording while the trace is written; each thread's events come out as a prefix of
// what it recorded, in order, and the text is whole JSON.
TEST_F(ChromeTrace, RecordingThreadsGoOnWhileTheTraceIsWritten) {
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      core::setThreadName(core::threadName("pool", t + 1), "pool worker", "", trace::ThreadKind::Pool);
      // Each thread records at least 2000 events even if the writes finish early, and stops at
      // 20,000 even if they take long.
      for (std::int64_t i = 0; i < 20000 && !(done.load() && i >= 2000); ++i) {
        trace::Scope scope("work", "i", i);
        if (i % 64 == 0) scope.note("node " + std::to_string(i));
        // Short pauses stretch the recording out so that it overlaps with the writes.
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    trace::writeChromeTrace(target(), "tso");
    const auto document = nlohmann::json::parse(readBytes(target()));
    // Starts at zero for each thread in every round, because each write begins again with the
    // first event. A gap, a repeat or a swap within a thread breaks the count.
    std::map<int, std::int64_t> next;
    for (const auto& e : document["traceEvents"]) {
      if (e["name"] != "work") continue;
      const int tid = e["tid"];
      ASSERT_EQ(e["args"]["i"].get<std::int64_t>(), next[tid]++);
    }
  }
  done = true;
  for (auto& producer : producers) producer.join();
}

}  // namespace
