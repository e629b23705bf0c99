/*
 * Exercises a session's start, stop and outgoing events against a fake engine that records the
 * calls it gets and whether it was destroyed. A test either stops the session and looks at that
 * record, or raises events through events() and compares the texts that reach the log. Texts may
 * arrive later than the call that caused them, so tests wait for a number of texts before they
 * compare. The thread check reads Linux's /proc listing and so depends on the names the threads
 * give themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/host/session/session_events.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

// The names of this process's threads as the system lists them now.
std::vector<std::string> runningThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and this read; its comm then gives no line and it is
    // left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Matches whole names, so "tso.device" is not found through "tso.device.idle". The latter has 15
// characters, the longest thread name Linux keeps.
bool runs(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SessionLifecycle, StopStopsAndDestroysTheEngineOnceAndAgainDoesNothing) {
  SessionFixture fixture;
  fixture.session->stop({});
  EXPECT_TRUE(fixture.engine->destroyed);
  EXPECT_EQ(fixture.engine->snapshot(), std::vector<std::string>{"stop"});
  fixture.session->stop({});
  // Covers the destructor too: neither the second stop nor this reset may add another "stop".
  fixture.session.reset();
  EXPECT_EQ(fixture.engine->snapshot(), std::vector<std::string>{"stop"});
}

TEST(SessionLifecycle, StopPumpsWhileTheEnginesPlayWindsDownAndNotWithoutAPump) {
  SessionFixture fixture;
  fixture.engine->playState = 2;
  int pumps = 0;
  fixture.session->stop([&] {
    // State 2 keeps stop pumping; the third call moves the play to 3, so stop must return after
    // exactly 3 pumps.
    if (++pumps == 3) fixture.engine->playState = 3;
  });
  EXPECT_EQ(pumps, 3);

  SessionFixture unpumped;
  unpumped.engine->playState = 2;
  const auto start = std::chrono::steady_clock::now();
  // The play stays at 2 with nothing to move it on; a stop that waited for it would break the
  // one-second limit.
  unpumped.session->stop({});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(unpumped.engine->destroyed);
}

TEST(SessionLifecycle, AStopFromTheSessionThreadDoesNotJoinItself) {
  auto shared = std::make_shared<FakeEngine::Shared>();
  std::unique_ptr<Session> session;
  std::atomic<bool> stoppedInside{false};
  // The event callback runs on the session's thread and reaches the session through this pointer,
  // so the pointer must be assigned before post triggers the first event.
  session = std::make_unique<Session>(
      SessionOptions{},
      [&](std::string, std::vector<float>) {
        session->stop({});
        stoppedInside = true;
      },
      [shared](engine::EngineOptions) -> std::unique_ptr<SessionEngine> {
        return std::make_unique<FakeEngine>(shared);
      });
  session->post("not json");
  for (int i = 0; i < 500 && !stoppedInside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(stoppedInside);
  session.reset();
  EXPECT_TRUE(shared->destroyed);
}

TEST(SessionLifecycle, TheDeviceIsShutDownAndItsThreadsEndedBeforeTheEngineStops) {
  SessionOptions options;
  options.device = DeviceSettings{"", true, 30.0};
  SessionFixture fixture(std::move(options));
  // Each thread names itself first thing once it runs.
  const auto allRun = [] {
    const auto names = runningThreadNames();
    return runs(names, "tso.device") && runs(names, "tso.device.idle") && runs(names, "tso.preview");
  };
  // Without this wait a name missing at the engine's stop could mean a thread that had not started
  // yet, and the checks below would pass for nothing.
  for (int i = 0; i < 500 && !allRun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(allRun());
  std::vector<std::string> atEngineStop;
  fixture.engine->onStop = [&] { atEngineStop = runningThreadNames(); };
  int pumps = 0;
  fixture.session->stop([&] { ++pumps; });
  // A running process lists at least one thread, so an empty list means onStop did not run.
  ASSERT_FALSE(atEngineStop.empty());
  // Nothing pulls from the engine, or opens the device again, while the engine winds down.
  for (const char* name : {"tso.device", "tso.device.idle", "tso.preview", "tso.session"}) {
    EXPECT_FALSE(runs(atEngineStop, name)) << name;
  }
  EXPECT_TRUE(fixture.engine->destroyed);
  EXPECT_EQ(pumps, 0) << "no play was winding down";
}

TEST(SessionLifecycle, ADeviceOutsideCallerModeWithEffectsIsRefused) {
  SessionOptions options;
  options.device = DeviceSettings{};
  try {
    SessionFixture fixture(std::move(options));
    FAIL() << "a device without caller mode and effects was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "the audio device needs the caller message thread and the effects library");
  }
}

TEST(SessionEvents, EngineEventsLeaveInOrderCompactWithSortedKeys) {
  SessionFixture fixture;
  auto& events = fixture.session->events();
  events.stemsState(true, "");
  events.effectLoadFailed(3, "fx", "bad");
  events.playStepFailed(9, "oops");
  // Text that is no JSON object is dropped, and slowStop below sends nothing either: six calls,
  // four texts.
  events.pluginHostEvent("not an object");
  events.slowStop(engine::StopTimes{2.0, 0.1, 1.5, 0.2, 0.1});
  events.pluginState(1, "p", "open");
  auto texts = fixture.log.waitFor(4);
  fixture.session->stop({});
  texts = fixture.log.waitFor(4);
  ASSERT_EQ(fixture.log.texts().size(), 4u);
  EXPECT_EQ(fixture.log.texts()[0], R"({"available":true,"type":"stemsState"})");
  EXPECT_EQ(fixture.log.texts()[1], R"({"effectId":"fx","errorMessage":"bad","lane":3,"type":"effectLoadFailed"})");
  EXPECT_EQ(fixture.log.texts()[2], R"({"message":"oops","step":"step","type":"playStepFailed"})");
  EXPECT_EQ(fixture.log.texts()[3], R"({"lane":1,"pluginId":"p","state":"open","type":"pluginState"})");
}

// A plug-in's, an effect's or a device's texts come from outside: bytes that are not UTF-8 are sent
// as U+FFFD instead of costing the event.
TEST(SessionEvents, TextThatIsNotUtf8IsSentReplacedAndTheNextEventStillIs) {
  SessionFixture fixture;
  fixture.session->events().pluginState(0, "\xff\xfe", "open");
  // 0xE4 opens a three-byte sequence that the t breaks off, and 0xC3 ends the text unfinished:
  // each becomes one U+FFFD and the t survives.
  fixture.session->events().effectLoadFailed(2, "fx", "cannot open Ger\xe4t \xc3");
  // The effects library's own event, a crash of a plug-in whose name is not UTF-8.
  fixture.session->events().pluginHostEvent("{\"pluginName\":\"Ger\xe4t\",\"reason\":\"segfault\",\"type\":\"crashed\"}");
  fixture.session->events().pluginState(0, "ok", "open");
  const auto events = fixture.log.waitFor(4);
  fixture.session->stop({});
  ASSERT_EQ(fixture.log.texts().size(), 4u);
  EXPECT_EQ(fixture.log.texts()[0], "{\"lane\":0,\"pluginId\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"state\":\"open\",\"type\":\"pluginState\"}");
  EXPECT_EQ(events[1]["errorMessage"], "cannot open Ger\xef\xbf\xbdt \xef\xbf\xbd");
  EXPECT_EQ(events[2]["event"], nlohmann::json({{"pluginName", "Ger\xef\xbf\xbdt"}, {"reason", "segfault"}, {"type", "crashed"}}));
  EXPECT_EQ(events[3]["pluginId"], "ok");
}

TEST(SessionEvents, EventsAfterStopAreDropped) {
  SessionFixture fixture;
  fixture.session->stop({});
  fixture.session->events().stemsState(false, "gone");
  fixture.session->post(kHello);
  // A text that must not come can't be waited for, so a late one gets 30 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(fixture.log.texts().empty());
}

TEST(SessionEvents, PlayStatesWakeTheLivePlayAndOnlyAStartCounts) {
  SessionFixture fixture;
  std::thread engineThread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fixture.session->events().stateChanged(2);
  });
  const auto start = std::chrono::steady_clock::now();
  // The wake may come before or during the wait; either way the call must return true within 200
  // ms, although the predicate stays false.
  EXPECT_TRUE(fixture.session->waitForWake([] { return false; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  engineThread.join();
  EXPECT_EQ(fixture.session->playCount(), 0u);
  fixture.session->events().stateChanged(1);
  EXPECT_EQ(fixture.session->playCount(), 1u);
  // A predicate that already holds gives false, even right after a state change.
  EXPECT_FALSE(fixture.session->waitForWake([] { return true; }));
}

TEST(SessionEvents, MessageWorkAsksTheApplicationForAPump) {
  std::atomic<int> requests{0};
  SessionOptions options;
  options.requestPump = [&] { ++requests; };
  SessionFixture fixture(std::move(options));
  fixture.session->events().messageWorkQueued();
  // Read without waiting: the request has to be made inside the messageWorkQueued call.
  EXPECT_EQ(requests, 1);
  fixture.session->pumpMainThread();
  EXPECT_EQ(fixture.engine->pumps, 1);
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
