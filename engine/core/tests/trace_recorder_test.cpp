/*
 * Exercises the trace recorder from the producing side, with scopes, counters, instants, marks and
 * flows, and reads the result back through capture(), which turns the callbacks of trace::visit
 * into one entry per recorded thread. The recorder's state is shared by the whole process, so the
 * start, stop and discard calls of one test decide what the next one finds. The fixture puts start
 * before a test and stop, then discard, after it, while the plain tests switch the recording
 * themselves. Further tests cover tap windows and directories, control and key lists, signposts
 * and the JSON helpers that build argument text.
 */
#include "engine/core/trace/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "engine/core/trace/json_members.h"
#include "engine/core/trace/recording_signpost_backend.h"
#include "engine/core/trace/trace_scope.h"

namespace core = tessaro::audio_engine::core;
namespace trace = tessaro::audio_engine::core::trace;

namespace {

// One recorded thread with its events. The vectors names, args and notes run parallel to events,
// so index i in them belongs to events[i]. The texts are copied into strings because the
// assertions run after visit has returned, possibly with the recorder's storage released.
struct Captured {
  trace::RecordedThread thread;
  std::vector<trace::EventView> events;
  std::vector<std::string> names, args, notes;
};

// With release set, the threads are freed as part of the visit, so a second capture finds nothing;
// the default leaves the recording readable again.
std::vector<Captured> capture(bool release = false) {
  std::vector<Captured> threads;
  trace::visit([&](const trace::RecordedThread& thread) { threads.push_back(Captured{thread, {}, {}, {}, {}}); },
               [&](const trace::EventView& event) {
                 // Relies on visit announcing a thread before it delivers that thread's events. An
                 // event that came first would make back() run on an empty vector or land under
                 // the wrong thread.
                 Captured& current = threads.back();
                 current.events.push_back(event);
                 current.names.emplace_back(event.name);
                 current.args.emplace_back(event.args);
                 current.notes.emplace_back(event.notes);
               },
               release);
  return threads;
}

// Returns the first match, or nullptr if there is none. The pointer leads into the given vector,
// so it is valid only while that vector lives unchanged.
const Captured* threadNamed(const std::vector<Captured>& threads, const std::string& name) {
  for (const Captured& thread : threads) {
    if (thread.thread.name == name) return &thread;
  }
  return nullptr;
}

// The order in TearDown matters: discard has no effect while a recording runs, so without the stop
// before it the events would stay in the recorder.
class TraceRecording : public testing::Test {
 protected:
  void SetUp() override { trace::start({trace::Mode::trace, std::nullopt, {}}); }
  void TearDown() override {
    trace::stop();
    trace::discard();
  }
};

TEST(TraceIdle, NothingIsRecordedWhileOff) {
  // Events left by an earlier test in the same process would make the final emptiness check fail,
  // so they are dropped first.
  trace::stop();
  trace::discard();
  {
    trace::Scope scope("idle");
    EXPECT_FALSE(scope.active());
    // An inactive scope must still accept arguments, so that callers need not test active()
    // themselves.
    scope.arg("\"a\":1");
  }
  trace::counter("level", "\"v\":1");
  trace::instant("tick", "\"v\":2");
  trace::mark("park");
  EXPECT_TRUE(capture().empty());
}

// The scope closes before the counter, instant and mark are issued, so its Complete event is
// expected at index 0 and the others at 1 to 3 in call order.
TEST_F(TraceRecording, ScopesCarryTimesArgumentsAndNotes) {
  {
    trace::Scope scope("mixBlock", "block", 7, "lanes", 3);
    std::string member;
    scope.arg(core::appendJsonNumber(member, "gain", 0.5));
    // Empty text must add neither a member nor a comma: the joined result is gain, one comma, then
    // mode.
    scope.arg("");
    scope.arg("\"mode\":\"fast\"");
    scope.note("first");
    scope.note("second");
    scope.setSynthTime(12.5);
    // Gives the scope a known minimum length: sleep_for blocks for at least 2 ms, which is the
    // 2'000'000 ns checked against end - start.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  trace::counter(std::string("level.") + "left", "\"value\":0.25");
  trace::instant("seek", "\"to\":3");
  trace::mark("park");

  const auto threads = capture();
  ASSERT_EQ(threads.size(), 1u);
  const Captured& thread = threads[0];
  ASSERT_EQ(thread.events.size(), 4u);
  const trace::EventView& scope = thread.events[0];
  EXPECT_EQ(scope.kind, static_cast<int>(trace::EventKind::Complete));
  EXPECT_EQ(thread.names[0], "mixBlock");
  EXPECT_STREQ(scope.argName1, "block");
  EXPECT_EQ(scope.argValue1, 7);
  EXPECT_STREQ(scope.argName2, "lanes");
  EXPECT_EQ(scope.argValue2, 3);
  EXPECT_EQ(thread.args[0], "\"gain\":0.5,\"mode\":\"fast\"");
  // Notes are closed by a newline one by one, the last included, so two calls give two terminated
  // lines.
  EXPECT_EQ(thread.notes[0], "first\nsecond\n");
  EXPECT_EQ(scope.synthTime, 12.5);
  EXPECT_GE(scope.end - scope.start, 2'000'000);
  EXPECT_GE(scope.threadCpuStart, 0);
  EXPECT_GE(scope.threadCpuEnd, scope.threadCpuStart);
  EXPECT_GE(scope.coreStart, 0);

  EXPECT_EQ(thread.events[1].kind, static_cast<int>(trace::EventKind::Counter));
  EXPECT_EQ(thread.names[1], "level.left");
  EXPECT_EQ(thread.args[1], "\"value\":0.25");
  // A counter takes no CPU or core reading and -1 marks that, whereas the instant below does carry
  // a CPU time.
  EXPECT_EQ(thread.events[1].threadCpuStart, -1);
  EXPECT_EQ(thread.events[1].coreStart, -1);
  EXPECT_TRUE(std::isnan(thread.events[1].synthTime));
  EXPECT_EQ(thread.events[2].kind, static_cast<int>(trace::EventKind::Instant));
  EXPECT_EQ(thread.args[2], "\"to\":3");
  EXPECT_GE(thread.events[2].threadCpuStart, 0);
  EXPECT_EQ(thread.names[3], "park");
  EXPECT_EQ(thread.args[3], "");
  EXPECT_EQ(thread.events[3].start, thread.events[3].end);
}

// Flow events are stored when they are called and the scope when it ends, so the two flows come
// first and the scope is at index 2. They still take the scope's start time, which ties them to
// it.
TEST_F(TraceRecording, FlowsShareTheScopeStartAndCarryTheirId) {
  {
    trace::Scope scope("send");
    scope.flowStart("block", 42);
    scope.flowEnd("block", 41);
  }
  const auto threads = capture();
  ASSERT_EQ(threads.size(), 1u);
  const auto& events = threads[0].events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, static_cast<int>(trace::EventKind::FlowStart));
  EXPECT_EQ(events[0].flowId, 42u);
  EXPECT_EQ(events[1].kind, static_cast<int>(trace::EventKind::FlowEnd));
  EXPECT_EQ(events[1].flowId, 41u);
  EXPECT_EQ(events[0].start, events[2].start);
  EXPECT_EQ(events[0].threadCpuStart, -1);
  EXPECT_EQ(events[2].flowId, 0u);
}

// Three threads cover the naming cases: a plain label, no label at all, and a label with a key.
// They are joined one after another, so the recording is complete before capture() reads it.
TEST_F(TraceRecording, ThreadsAreListedUnderLabelsAndKeyLabels) {
  std::thread writer([] {
    trace::setThreadOsName("tso.writer");
    trace::setThreadLabel("file writer", "", trace::ThreadKind::Encode);
    trace::Scope scope("write");
  });
  writer.join();
  std::thread plain([] { trace::Scope scope("plain"); });
  plain.join();
  std::thread keyed([] {
    trace::setThreadLabel("stretch replies", "deck-a", trace::ThreadKind::StretchReplies);
    // Set after the thread label that refers to the key, yet the captured name contains it:
    // "stretch replies" with "Track A" becomes "stretch replies (Track A)".
    trace::setKeyLabel("deck-a", "Track A");
    trace::setKeyNotes("deck-a", "source a.wav");
    trace::Scope scope("reply");
    trace::Scope withNotes("annotated");
    withNotes.note("own");
  });
  keyed.join();

  const auto threads = capture();
  const Captured* fileWriter = threadNamed(threads, "file writer");
  ASSERT_NE(fileWriter, nullptr);
  // Pins the numeric value of ThreadKind::Encode, so reordering the enumerators would fail here.
  EXPECT_EQ(fileWriter->thread.kind, 5);
  EXPECT_EQ(fileWriter->thread.osName, "tso.writer");
  EXPECT_GT(fileWriter->thread.osThreadId, 0u);

  bool foundPlain = false;
  for (const Captured& thread : threads) {
    if (thread.names.size() == 1 && thread.names[0] == "plain") {
      foundPlain = true;
      // Without a label the name is built from the thread's index, so index 3 would read "thread
      // 3".
      EXPECT_EQ(thread.thread.name, "thread " + std::to_string(thread.thread.index));
    }
  }
  EXPECT_TRUE(foundPlain);

  const Captured* replies = threadNamed(threads, "stretch replies (Track A)");
  ASSERT_NE(replies, nullptr);
  ASSERT_EQ(replies->notes.size(), 2u);
  EXPECT_EQ(replies->notes[0], "own\n");  // the inner scope ends first
  // The outer scope has no note of its own and gets the notes of the key; the annotated one keeps
  // just its own.
  EXPECT_EQ(replies->notes[1], "source a.wav\n");
}

TEST_F(TraceRecording, ChunksGrowAndAreReusedByTheNextRecording) {
  std::thread producer([] {
    // One mark more than the first three chunks hold: 256 + 256 + 512 = 1024, so number 1025
    // forces the fourth chunk, of 1024.
    for (int i = 0; i < 1025; ++i) trace::mark("m");
    EXPECT_EQ(trace::detail::eventChunkCapacities(), (std::vector<std::size_t>{256, 256, 512, 1024}));
    // Restarting drops the 1025 marks but keeps the chunks: 600 new marks need no more room, so
    // the capacities stay the same.
    trace::start({trace::Mode::trace, std::nullopt, {}});
    for (int i = 0; i < 600; ++i) trace::mark("m");
    EXPECT_EQ(trace::detail::eventChunkCapacities(), (std::vector<std::size_t>{256, 256, 512, 1024}));
    // With the 600 marks this makes 2600 events, beyond the 2048 the four chunks hold, so growth
    // after reuse is covered too. The loop value is stored as argument to prove the order across
    // chunk borders.
    for (int i = 0; i < 2000; ++i) trace::Scope scope("s", "i", i);
  });
  producer.join();
  const auto threads = capture();
  ASSERT_EQ(threads.size(), 1u);
  ASSERT_EQ(threads[0].events.size(), 2600u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(threads[0].events[600 + i].argValue1, i);
}

TEST_F(TraceRecording, VisitWithReleaseFreesTheThreads) {
  trace::mark("one");
  EXPECT_EQ(capture(true).size(), 1u);
  EXPECT_TRUE(capture().empty());
}

// A discard during a recording is not carried out later either: the event is still there after
// stop, until discard is called again.
TEST_F(TraceRecording, DiscardWaitsForTheRecordingToStop) {
  trace::mark("kept");
  trace::discard();
  EXPECT_EQ(capture().size(), 1u);
  trace::stop();
  EXPECT_EQ(capture().size(), 1u);  // events outlive the stop
  trace::discard();
  EXPECT_TRUE(capture().empty());
}

// Without taps no time is inside. With taps and no window every time tried is, while a beat window
// matches nothing until setSynthWindow supplies its synth times.
TEST(TraceWindow, TapWindowRules) {
  trace::start({trace::Mode::trace, std::nullopt, {}});
  EXPECT_FALSE(trace::inWindow(1.0));
  trace::start({trace::Mode::traceWithTaps, std::nullopt, {}});
  EXPECT_TRUE(trace::inWindow(-5.0));
  EXPECT_TRUE(trace::inWindow(1e9));
  EXPECT_FALSE(trace::tapsActive());  // no tap directory
  trace::start({trace::Mode::traceWithTaps, trace::BeatWindow{4.0, 8.0}, {}});
  ASSERT_TRUE(trace::window().has_value());
  EXPECT_EQ(trace::window()->from, 4.0);
  EXPECT_FALSE(trace::inWindow(10.0));
  trace::setSynthWindow(10.0, 20.0, 3.0);
  EXPECT_TRUE(trace::inWindow(10.0));
  // The range is half open: 10.0 and 19.99 are inside, 20.0 is not.
  EXPECT_TRUE(trace::inWindow(19.99));
  EXPECT_FALSE(trace::inWindow(20.0));
  EXPECT_FALSE(trace::inWindow(NAN));
  trace::stop();
  EXPECT_FALSE(trace::inWindow(15.0));
  trace::discard();
}

TEST(TraceTaps, TapDirectoryIsCreatedAndItsFailureKeepsTheMode) {
  // The process id keeps test processes running at the same time out of each other's directories.
  const auto base = std::filesystem::temp_directory_path() / ("tso-taps-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  trace::start({trace::Mode::traceWithTaps, std::nullopt, base / "a" / "b"});
  EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b"));
  EXPECT_TRUE(trace::tapsActive());
  EXPECT_EQ(trace::mode(), trace::Mode::traceWithTaps);
  trace::stop();
  EXPECT_FALSE(trace::tapsActive());

  // A regular file in the place of a parent directory makes creating "taps" below it fail. The
  // start must then throw and leave the earlier mode, trace, in force.
  const auto blocked = base / "file";
  { std::ofstream(blocked) << "x"; }
  trace::start({trace::Mode::trace, std::nullopt, {}});
  EXPECT_THROW(trace::start({trace::Mode::traceWithTaps, std::nullopt, blocked / "taps"}),
               std::filesystem::filesystem_error);
  EXPECT_EQ(trace::mode(), trace::Mode::trace);
  EXPECT_FALSE(trace::tapsActive());
  trace::stop();
  std::filesystem::remove_all(base);
}

TEST(TraceControls, ListAndThreadSynthTime) {
  trace::setTracedControls({{"volume", 3}, {"filter", 17}});
  ASSERT_EQ(trace::tracedControls().size(), 2u);
  EXPECT_EQ(trace::tracedControls()[1].controlNr, 17);
  EXPECT_TRUE(std::isnan(trace::threadSynthTime()));
  trace::setThreadSynthTime(2.5);
  EXPECT_EQ(trace::threadSynthTime(), 2.5);
  // The synth time belongs to the thread that set it, so a new thread reads NaN and not 2.5.
  std::thread other([] { EXPECT_TRUE(std::isnan(trace::threadSynthTime())); });
  other.join();
  trace::setKeyLabel("k", "K");
  EXPECT_EQ(trace::keyLabel("k"), "K");
  EXPECT_EQ(trace::keyLabel("missing"), "");
  trace::start({trace::Mode::trace, std::nullopt, {}});
  EXPECT_EQ(trace::keyLabel("k"), "");  // a start clears the maps and the controls
  EXPECT_TRUE(trace::tracedControls().empty());
  trace::stop();
}

TEST(TraceSignposts, ScopesEmitSignpostsWhenSwitchedOnEvenWithoutRecording) {
  core::RecordingSignpostBackend backend;
  core::setSignpostBackend(&backend);
  core::detail::switchSignposts(true);  // as TSO_AE_SIGNPOSTS=1 at module load
  trace::stop();
  core::setSignpostCategory("tso.render");
  // Kept for comparison as an identity; it is not dereferenced after the scope has ended.
  const void* address = nullptr;
  {
    trace::Scope scope("lane ProcessAudio");
    address = &scope;
  }
  core::detail::switchSignposts(false);
  // The backend is a local object, so it must be unregistered before the test returns.
  core::setSignpostBackend(nullptr);
  const auto events = backend.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].begin);
  // The scope is filed under "effects", not under the string given to setSignpostCategory.
  EXPECT_EQ(events[0].category, "effects");
  EXPECT_EQ(events[1].id, address);
  EXPECT_TRUE(capture().empty());
}

// NaN and infinity have no JSON form and become null. Numbers keep nine significant digits, so 1/3
// ends after nine threes while 0.1 stays short. Control characters are escaped in keys as well as
// values, UTF-8 bytes pass unchanged, and appendJsonMember inserts its value as raw JSON.
TEST(JsonMembers, EscapingNumbersAndSeparators) {
  std::string text;
  core::appendJsonNumber(text, "nan", NAN);
  core::appendJsonNumber(text, "inf", -INFINITY);
  core::appendJsonNumber(text, "tenth", 0.1);
  core::appendJsonNumber(text, "third", 1.0 / 3.0);
  core::appendJsonInteger(text, "n", -42);
  core::appendJsonString(text, "s", "a\"b\\c\x01\xc3\xa9");
  core::appendJsonMember(text, "tab\there", "{\"x\":[1]}");
  EXPECT_EQ(text,
            "\"nan\":null,\"inf\":null,\"tenth\":0.1,\"third\":0.333333333,\"n\":-42,"
            "\"s\":\"a\\\"b\\\\c\\u0001\xc3\xa9\",\"tab\\u0009here\":{\"x\":[1]}");
  EXPECT_EQ(core::jsonNumber(1e300), "1e+300");
  EXPECT_EQ(core::jsonNumber(NAN), "null");
}

}  // namespace
