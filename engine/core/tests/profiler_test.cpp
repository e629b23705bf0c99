/*
 * Runs the profiler against the real trace recorder, of which the process has one. A profiler
 * holds that recorder from a successful start until finish or its destruction, and start returns
 * false while any recording is running. Snapshots may be taken in between without ending it. The
 * last test makes one thread wait for another in a fixed order and checks that the summary names
 * the right blocker.
 */
#include "engine/core/profile/profiler.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace core = tessaro::audio_engine::core;
namespace trace = tessaro::audio_engine::core::trace;
namespace profile = tessaro::audio_engine::profile;
using json = nlohmann::json;

namespace {

// Counts what the recorder still holds, also after it was stopped, so 0 after finish means that
// the events were freed and not only that recording ended.
std::size_t recordedEvents() {
  std::size_t events = 0;
  trace::visit(nullptr, [&](const trace::EventView&) { ++events; }, false);
  return events;
}

// Spins on the calling thread's own CPU clock. Time spent preempted doesn't count, so the thread
// has really used this much CPU even on a busy machine; a sleep would use almost none.
void burn(std::chrono::milliseconds amount) {
  const auto now = [] {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
  };
  const std::int64_t until = now() + std::chrono::nanoseconds(amount).count();
  while (now() < until) {
  }
}

class Profiling : public testing::Test {
 protected:
  // Recorder and budget outlive the test. Recording stops before its events are discarded, and the
  // budget is put back, or the 1 byte set in one test would starve the tests after it.
  void TearDown() override {
    trace::stop();
    trace::discard();
    trace::detail::setRecordingBudget(trace::kRecordingBudgetBytes);
  }
};

TEST_F(Profiling, StartsOnceAndOnlyWhileNoOtherRecordingRuns) {
  {
    profile::Profiler profiler;
    // Before a start, both calls return an empty object and don't fail.
    EXPECT_EQ(profiler.snapshot(json::object()), json::object());
    EXPECT_EQ(profiler.finish(json::object()), json::object());
    EXPECT_FALSE(profiler.running());
    ASSERT_TRUE(profiler.start());
    EXPECT_TRUE(profiler.running());
    EXPECT_FALSE(profiler.start());
    EXPECT_EQ(trace::mode(), trace::Mode::trace);
    const json finished = profiler.finish(json::object());
    EXPECT_EQ(finished["profile"], 1);
    EXPECT_FALSE(profiler.running());
    EXPECT_EQ(trace::mode(), trace::Mode::off);
    EXPECT_EQ(recordedEvents(), 0u);  // finish frees the recorded events
    // This one is left running with an event recorded, so the destructor at the end of the block
    // has both a recording to end and an event to free.
    EXPECT_TRUE(profiler.start());    // and a new profile may start
    { trace::Scope scope("work"); }
  }
  // Destroying a running profiler ends its recording.
  EXPECT_EQ(trace::mode(), trace::Mode::off);
  EXPECT_EQ(recordedEvents(), 0u);

  // Started without a profiler, so the refusal below comes from the recorder's state and not from
  // the profiler's own. TearDown ends it.
  trace::start({trace::Mode::trace, std::nullopt, {}});
  profile::Profiler other;
  EXPECT_FALSE(other.start());
  EXPECT_FALSE(other.running());
}

TEST_F(Profiling, TheRunDescriptionTakesTheMembersOfAnExtraObject) {
  profile::Profiler profiler;
  ASSERT_TRUE(profiler.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const json plain = profiler.snapshot(json::object());
  EXPECT_EQ(plain["run"]["mode"], "live");
  // The sleep above lasts at least 30 ms, which gives the lower bound.
  EXPECT_GE(plain["run"]["seconds"].get<double>(), 0.03);
  EXPECT_TRUE(plain["run"]["seconds"].is_number_float());
  EXPECT_GT(plain["run"]["peakResidentBytes"].get<std::int64_t>(), 0);
  // The member appears only when events were dropped, so its absence means a complete recording.
  EXPECT_FALSE(plain["run"].contains("droppedEvents"));
  const json extra = profiler.snapshot(json({{"mode", "export"}, {"render", {{"beats", 4}}}}));
  // Members of the extra object win over the defaults and the rest are added, while the measured
  // ones such as seconds stay.
  EXPECT_EQ(extra["run"]["mode"], "export");
  EXPECT_EQ(extra["run"]["render"], json({{"beats", 4}}));
  EXPECT_TRUE(extra["run"].contains("seconds"));
  // An array, a string or null has no members to take, so the run keeps just mode, seconds and
  // peakResidentBytes.
  for (const json& ignored : {json::array({1}), json("mode"), json()}) {
    const json run = profiler.snapshot(ignored)["run"];
    EXPECT_EQ(run["mode"], "live");
    EXPECT_EQ(run.size(), 3u);
  }
  EXPECT_TRUE(profiler.running());
}

// Records an event before it throws, so the test can tell whether a failed start also frees what
// was recorded by then.
std::unique_ptr<core::cpu::Monitor> failingMonitor(std::int64_t) {
  trace::mark("made before the failure");
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST_F(Profiling, AMonitorThatCannotStartEndsTheRecording) {
  profile::Profiler failing(&failingMonitor);
  // The exception reaches the caller, but the recording begun before the monitor must not stay on:
  // it would block later starts.
  EXPECT_THROW(failing.start(), std::system_error);
  EXPECT_FALSE(failing.running());
  EXPECT_EQ(trace::mode(), trace::Mode::off);
  EXPECT_EQ(recordedEvents(), 0u);
  profile::Profiler working;
  EXPECT_TRUE(working.start());  // the recorder is free again
}

TEST_F(Profiling, EventsBeyondTheBudgetAreCountedInTheRun) {
  // One byte has no room for any event, so the scope below is dropped and counted.
  trace::detail::setRecordingBudget(1);
  profile::Profiler profiler;
  ASSERT_TRUE(profiler.start());
  { trace::Scope scope("dropped"); }
  const json summary = profiler.finish(json::object());
  EXPECT_GE(summary["run"]["droppedEvents"].get<std::uint64_t>(), 1u);
  EXPECT_FALSE(summary.contains("cpu"));  // nothing was recorded
}

// A render thread waits for a stretch thread's request; no reply flow says so, but the request
// finished last while render waited.
TEST_F(Profiling, AStretchRequestThatEndsARenderWaitIsItsLikelyBlocker) {
  profile::Profiler profiler;
  // Recording has to be on before the threads start, or their first events would be missing.
  ASSERT_TRUE(profiler.start());
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool answered = false;
  std::thread stretch([&] {
    core::setThreadName("tso.stretch.1", "stretch", "", trace::ThreadKind::Stretch);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    lock.unlock();
    {
      trace::Scope request("stretch request");
      // The note becomes the blocker's "node" in the summary.
      request.note("deck a");
      burn(std::chrono::milliseconds(3));
    }
    // The request's scope has closed by now, so its end is recorded before render can be released.
    // That order makes it the work that finished last during the wait.
    lock.lock();
    answered = true;
    changed.notify_all();
  });
  std::thread render([&] {
    core::setThreadName("tso.render", "render", "", trace::ThreadKind::Render);
    // The name and value given here become "beat 3" in the wait's description.
    trace::Scope block("render block", "beat", 3);
    burn(std::chrono::milliseconds(2));
    trace::Scope wait("feed wait");
    std::unique_lock lock(mutex);
    // Set while holding the mutex, which render gives up only inside the wait below. The stretch
    // thread can't see the flag earlier, so its whole request falls within "feed wait".
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return answered; });
  });
  // Both threads must end before finish, so that their scopes are closed and recorded.
  stretch.join();
  render.join();
  const json summary = profiler.finish(json::object());

  const json& path = summary["criticalPath"];
  ASSERT_EQ(path["count"], 1u);
  // One wait, explained by timing alone, since no flow connects the two threads.
  EXPECT_EQ(path["explained"], json({{"byFlow", 0u}, {"likely", 1u}, {"not", 0u}}));
  const json& wait = path["longest"][0];
  EXPECT_EQ(wait["kind"], "stretching");
  EXPECT_EQ(wait["where"], "beat 3");
  EXPECT_EQ(wait["blocker"]["likely"], true);
  EXPECT_EQ(wait["blocker"]["node"], "deck a");
  EXPECT_EQ(wait["blocker"]["thread"], "tso.stretch.1");
  EXPECT_GE(wait["blocker"]["cpu"].get<double>(), 0.003);
  const std::string text = wait["text"];
  // Duration and core number vary from run to run, so the text is checked by its start, middle and
  // end.
  EXPECT_EQ(text.rfind("render beat 3 waited ", 0), 0u) << text;
  EXPECT_NE(text.find(" ms on stretch request, tso.stretch.1, core "), std::string::npos) << text;
  const std::string likely = " (likely: no reply's flow says; it finished last while render waited)";
  EXPECT_EQ(text.substr(text.size() - likely.size()), likely) << text;
  EXPECT_EQ(path["nodes"][0]["node"], "deck a");

  // Looked up by name, as other threads may be listed too and their order isn't assumed.
  std::map<std::string, json> threads;
  for (const json& thread : summary["threads"]) threads[thread["name"]] = thread;
  ASSERT_TRUE(threads.count("tso.render"));
  ASSERT_TRUE(threads.count("tso.stretch.1"));
  EXPECT_EQ(threads["tso.render"]["category"], "render");
  EXPECT_EQ(threads["tso.stretch.1"]["category"], "stretch");
  EXPECT_GE(threads["tso.stretch.1"]["tasks"].get<double>(), 0.0029);
  EXPECT_GE(summary["kinds"]["stretch request"]["cpu"].get<double>(), 0.003);
  EXPECT_GT(summary["overhead"]["boundaryNanoseconds"].get<double>(), 0.0);
}

}  // namespace
