/*
 * Posts JSON messages to a session that runs on a fake engine and checks the two things that come
 * out: the events in the log and the calls the engine recorded. Replies come in the order of the
 * messages, so tests pick events by index, and messages that succeed silently are followed by one
 * that is sure to be answered, which shows that the earlier ones were handled. The last tests read
 * the session's description of its build and device and the report that carries it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/core/reports/path_scrubbing.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// The optional members are left out when not given. As whole objects are compared, a reply with an
// unexpected request or id fails the test.
json error(const std::string& code, const std::string& message, std::optional<std::string> request = {},
           std::optional<std::string> id = {}) {
  json event = {{"type", "error"}, {"code", code}, {"message", message}};
  if (request) event["request"] = *request;
  if (id) event["id"] = *id;
  return event;
}

// Posts each text and returns the events that follow them, fenced by a last hello answered with an
// error (a second hello) or ready (the first).
std::vector<json> answers(SessionFixture& fixture, const std::vector<std::string>& texts) {
  for (const auto& text : texts) fixture.session->post(text);
  // The texts must leave the handshake undone: the first hello is then answered with ready and the
  // second with the error the loop looks for.
  fixture.session->post(kHello);
  fixture.session->post(kHello);
  std::vector<json> events;
  // Polls for about half a second at most, then goes on with what has arrived.
  for (int round = 0; round < 100; ++round) {
    events = fixture.log.waitFor(1);
    if (!events.empty() && events.back().value("message", "") == "hello came twice") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Cuts off the two answers to the fence, leaving the replies to the texts.
  events.resize(events.size() - 2);
  return events;
}

// A text that does not parse is answered as badMessage even before the handshake, while readable
// messages of other kinds get the handshake error.
TEST(SessionIntake, BeforeTheHandshakeOnlyHelloIsHandledAndARefusedRenderLeavesNoSlot) {
  SessionFixture fixture;
  const auto events = answers(fixture, {
      R"({"type":"play"})",
      "{not json",
      R"({"type":"render","id":"r1","mode":"export","epoch":1,"rev":1})",
      R"({"type":"hello","protocol":{"min":3,"max":1},"appVersion":"x"})",
  });
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], error("handshake", "the first message must be hello", "play"));
  EXPECT_EQ(events[1]["code"], "badMessage");
  EXPECT_EQ(events[2], error("handshake", "the first message must be hello", "render"));
  // The range 3 to 1 holds no version, so it cannot match. The refused hello leaves the handshake
  // open, since the fence's first hello is still answered with ready.
  EXPECT_EQ(events[3], error("protocolMismatch", "the app speaks protocol 3-1, the engine 2-2", "hello"));
}

TEST(SessionIntake, ReadyCarriesTheHeadlessCapabilities) {
  SessionFixture fixture;
  // The range 1 to 7 contains the one version the engine speaks, 2, so that is the version chosen.
  fixture.session->post(R"({"type":"hello","protocol":{"min":1,"max":7},"appVersion":"x"})");
  const auto ready = fixture.log.waitFor(1).at(0);
  EXPECT_EQ(ready["type"], "ready");
  EXPECT_EQ(ready["protocolVersion"], 2);
  EXPECT_EQ(ready["protocol"], json({{"min", 2}, {"max", 2}}));
  EXPECT_EQ(ready["engineVersion"], "0.3.1");
  EXPECT_EQ(ready["buildRevision"], "62e5ec92000e");
  const auto capabilities = ready["capabilities"].get<std::vector<std::string>>();
  // Both the number and the position of the capabilities are fixed here, so adding one means
  // changing this test.
  EXPECT_EQ(capabilities.size(), 31u);
  EXPECT_EQ(capabilities[10], "transport.headless");
  EXPECT_EQ(std::count(capabilities.begin(), capabilities.end(), "preview"), 0);
  EXPECT_EQ(std::count(capabilities.begin(), capabilities.end(), "waveform"), 1);
}

// Posts all messages at once and compares the replies one by one, which checks their order along
// with their text.
TEST(SessionIntake, ErrorRepliesOfTheDispatchTableInMessageOrder) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  ASSERT_EQ(fixture.log.waitFor(1).at(0)["type"], "ready");
  const std::string notYet = " is not implemented by this engine yet";
  const std::string noPreview = "the preview plays on an audio device, and there is none";
  struct Case {
    std::string text;
    json reply;
  };
  // Lanes 64, 70 and -1 are refused by number, while lane 2 gets as far as its unknown control.
  // listDevices is no error: without a device it answers with an empty list and a null current
  // one.
  const std::vector<Case> cases = {
      {R"({"type":"mute","lane":64,"muted":true})", error("badMessage", "lane 64 is not a synth channel", "mute")},
      {R"({"type":"solo","lane":-1,"soloed":true})", error("badMessage", "lane -1 is not a synth channel", "solo")},
      {R"({"type":"override","lane":2,"control":"nonsense","value":1})",
       error("badMessage", "unknown control \"nonsense\"", "override")},
      {R"({"type":"releaseOverride","lane":70,"control":"gain"})",
       error("badMessage", "lane 70 is not a synth channel", "releaseOverride")},
      {R"({"type":"crossfader","value":0.5})", error("unsupported", "crossfader" + notYet, "crossfader")},
      {R"({"type":"play"})", error("noProject", "no project is loaded: load one first", "play")},
      {R"({"type":"cancel","id":"nobody"})", error("unknownRender", "no render or job \"nobody\"", "cancel", "nobody")},
      {R"({"type":"previewPause"})", error("unsupported", noPreview, "previewPause")},
      {R"({"type":"profile","id":"p","action":"stop"})",
       error("notRunning", "no profile is running: start one first", "profile", "p")},
      {R"({"type":"listDevices"})", json({{"type", "devices"}, {"outputs", json::array()}, {"current", nullptr}})},
      {R"({"type":"setOutputDevice","deviceName":"Speakers"})",
       error("unsupported", "there is no audio device to choose", "setOutputDevice")},
      {R"({"type":"hello","protocol":{"min":2,"max":2},"appVersion":"x"})",
       error("handshake", "hello came twice", "hello")},
  };
  for (const auto& entry : cases) fixture.session->post(entry.text);
  // One more than the cases, because the log starts with the ready; hence the i + 1 below.
  const auto events = fixture.log.waitFor(cases.size() + 1);
  ASSERT_EQ(events.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(events[i + 1], cases[i].reply) << cases[i].text;
}

// None of these rows is answered, so the test reads the calls that the fake engine recorded.
TEST(SessionIntake, InlineRowsReachTheEngineWithTheirDefaultsAndClamps) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  for (const char* text : {
           R"({"type":"skipAutomation","lane":-1})",
           R"({"type":"metronome","enabled":true,"beatsPerBar":5000})",
           R"({"type":"setLoop","loop":{"startBeat":4.7,"endBeat":8.2}})",
           R"({"type":"setLoop","loop":null})",
           R"({"type":"seek","beat":12.5})",
           R"({"type":"stemsConfig","hqPlayback":false})",
           R"({"type":"seek","beat":3.0})",
           R"({"type":"stemsPrepare","id":"p","fromBeat":1.5,"toBeat":7.2,"allStems":true})",
           R"({"type":"seek","beat":-1e300})",
           R"({"type":"stemsPrepare","id":"q","fromBeat":1e300,"toBeat":1e300})",
           R"({"type":"stop"})",
       }) {
    fixture.session->post(text);
  }
  // This one is answered with an error. Together with the ready it makes two events, and once both
  // are there the rows before it have been handled.
  fixture.session->post(R"({"type":"crossfader","value":0})");
  fixture.log.waitFor(2);
  // Beats become whole numbers: a loop from 4.7 to 8.2 gives 4 and 8, but stemsPrepare rounds
  // outwards, from 1.5 to 7.2 giving 1 and 8. Beats too large for an int stop at its limits, and
  // 5000 beats per bar at 1024. The last number of planStemsAround turns from 1 to 0 after
  // hqPlayback is switched off, and the stems device left out reads as "auto". The stop message
  // leaves no call here.
  EXPECT_EQ(fixture.engine->snapshot(), (std::vector<std::string>{
                                            "skipAutomation -1",
                                            "setMetronome 1 1024",
                                            "setLoop 4 8",
                                            "clearLoop",
                                            "planStemsAround 12 1",
                                            "configureStems auto 10000",
                                            "planStemsAround 3 0",
                                            "prepareStems p 1 8 0 1",
                                            "planStemsAround -2147483648 0",
                                            "prepareStems q 2147483647 2147483647 0 0",
                                        }));
}

// Builds the session by hand because its event callback has to block. The mutex, the condition and
// the log are declared first so that they outlive the session that uses them.
TEST(SessionIntake, ASecondRenderIsBusyAndAcknowledgementsAreNeverAnswered) {
  std::mutex mutex;
  std::condition_variable condition;
  bool released = false;
  EventLog log;
  auto forward = log.callback();
  auto shared = std::make_shared<FakeEngine::Shared>();
  Session session(
      SessionOptions{},
      [&](std::string text, std::vector<float> payload) {
        // Holds the session thread on its first answer so that both renders meet in post.
        std::unique_lock lock(mutex);
        // Waiting on the flag and not just on the signal means that a release before the wait is
        // not missed, and that later answers pass straight through.
        condition.wait(lock, [&] { return released; });
        forward(std::move(text), std::move(payload));
      },
      [shared](engine::EngineOptions) -> std::unique_ptr<SessionEngine> {
        return std::make_unique<FakeEngine>(shared);
      });
  session.post(kHello);
  // Takes the render slot as it is posted, while the session thread is still held at its first
  // answer.
  session.post(R"({"type":"render","id":"a","mode":"export","epoch":1,"rev":1})");
  session.post(R"({"type":"renderAck","id":"a","seq":3})");
  session.post(R"({"type":"render","id":"b","mode":"export","epoch":1,"rev":1})");
  session.post(R"({"type":"play"})");
  {
    // The lock ends with this block, before the notification, so the woken thread can take the
    // mutex at once.
    std::lock_guard lock(mutex);
    released = true;
  }
  condition.notify_all();
  // Five messages give four events, because the acknowledgement gets no answer, not even an error.
  const auto events = log.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["type"], "ready");
  // Replies keep the order of the messages, the busy one included.
  EXPECT_EQ(events[1],
            error("staleRevision", "render epoch 1 rev 1, but no project is loaded", "render", "a"));
  EXPECT_EQ(events[2], error("busy", "render \"a\" is running", "render", "b"));
  // The refused render gives its slot back before the play is looked at.
  EXPECT_EQ(events[3], error("noProject", "no project is loaded: load one first", "play"));
}

// An internal error reported from outside is answered like a failed message, and the session goes
// on. The mute is valid and silent, so the crossfader's error is the third event.
TEST(SessionIntake, AHandlerThatThrowsCostsOnlyItsMessage) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  fixture.session->reportInternal("post", "boom");
  fixture.session->post(R"({"type":"mute","lane":1,"muted":true})");
  fixture.session->post(R"({"type":"crossfader","value":0})");
  const auto events = fixture.log.waitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], error("internal", "boom", "post"));
  EXPECT_EQ(events[2]["code"], "unsupported");
}

TEST(SessionIntake, AThrowingHandlerIsAnsweredInternalNamingItsKindAndTheNextMessageIsHandled) {
  SessionFixture fixture;
  {
    // The fake engine is shared with the session's thread, so its fields are changed under its
    // mutex.
    std::lock_guard lock(fixture.engine->mutex);
    // Makes the engine's setLoop throw. A null loop goes to clearLoop instead and is not affected.
    fixture.engine->failingCall = "setLoop";
  }
  fixture.session->post(kHello);
  fixture.session->post(R"({"type":"setLoop","loop":{"startBeat":4,"endBeat":8}})");
  fixture.session->post(R"({"type":"setLoop","loop":null})");
  fixture.session->post(R"({"type":"override","lane":2,"control":"volume","value":0.5})");
  fixture.session->post(R"({"type":"crossfader","value":0})");
  const auto events = fixture.log.waitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], error("internal", "setLoop failed", "setLoop"));
  EXPECT_EQ(events[2]["code"], "unsupported");
  fixture.session->stop({});
  // The failed setLoop is missing from the calls, both later messages are there, and the final
  // entry comes from stopping the session.
  EXPECT_EQ(fixture.engine->snapshot(),
            (std::vector<std::string>{"clearLoop", "override 2 volume 0.500000", "stop"}));
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing

namespace tessaro::audio_engine::host::testing {
namespace {

// The description can be read without a hello, as neither session here gets one.
TEST(SessionHandshake, EngineInfoDescribesTheBuildAndAsksTheEffectsLibraryOnce) {
  SessionFixture plain;
  const auto info = plain.session->engineInfo();
  EXPECT_EQ(info["engineVersion"], "0.3.1");
  EXPECT_EQ(info["engineRevision"], "62e5ec92000e");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["messageThread"], "render");
  EXPECT_EQ(info["exportHelper"], false);
  EXPECT_EQ(info["stemsSeparation"], false);
  // Depends on the machine that runs the test, so either value is accepted.
  EXPECT_TRUE(info["isa"] == "avx2" || info["isa"] == "sse2");
  EXPECT_FALSE(info.contains("effectsAbi"));
  EXPECT_FALSE(info.contains("device"));

  SessionOptions options;
  // There is no library at this path, so the description reports 0; without any effects settings
  // the member is missing altogether.
  options.effects = EffectsSettings{"/no/such/libfxrack_c.so", "/no", {}, {}};
  options.messageThread = kCallerThread;
  SessionFixture withEffects(std::move(options));
  EXPECT_EQ(withEffects.session->engineInfo()["effectsAbi"], 0);
  EXPECT_EQ(withEffects.session->engineInfo()["messageThread"], "caller");
}

// Chooses several devices in turn. Each choice is refused, as this output has none to choose, but
// the description changes all the same.
TEST(SessionHandshake, EngineInfoDescribesTheDeviceOutputAndNamesTheChosenDeviceOnlyByItsHash) {
  SessionOptions options;
  options.device = DeviceSettings{"", true, 0.0};
  options.reports = true;
  SessionFixture fixture(std::move(options));
  fixture.session->post(kHello);
  const auto info = fixture.session->engineInfo();
  EXPECT_EQ(info["device"], "null");
  EXPECT_EQ(info["deviceType"], "default");
  // Missing until a device has been chosen by name.
  EXPECT_FALSE(info.contains("deviceName"));
  EXPECT_EQ(info["deviceBluetooth"], false);
  EXPECT_EQ(info["deviceSampleRate"], 44100.0);
  EXPECT_EQ(info["deviceBuffer"], 512);

  struct Case {
    std::string name;
    bool bluetooth;
  };
  // Bluetooth is recognised from the name, since the type is the same for all four, and upper and
  // lower case do not matter, as the name in capitals shows.
  const std::vector<Case> cases = {
      {"Anna's AIRPODS Pro", true},
      {"JBL Bluetooth speaker", true},
      {"Galaxy Buds2", true},
      {"Studio monitors", false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The null device has none to choose, but the choice is what the reports describe.
    fixture.session->post(
        json({{"type", "setOutputDevice"}, {"deviceName", cases[i].name}, {"deviceType", "ALSA"}}).dump());
    std::size_t refusals = 0;
    fixture.log.waitUntil(
        [&](const json& event) { return event.value("code", "") == "unsupported" && ++refusals > i; });
    const auto chosen = fixture.session->engineInfo();
    EXPECT_EQ(chosen["deviceName"], reports::pathHash(cases[i].name)) << cases[i].name;
    EXPECT_EQ(chosen["deviceBluetooth"], cases[i].bluetooth) << cases[i].name;
    EXPECT_EQ(chosen["deviceType"], "ALSA");
  }
  // Every report carries the description; the name itself never leaves the engine.
  fixture.session->reportInternal("post", "boom");
  const auto events =
      fixture.log.waitUntil([](const json& event) { return event.value("type", "") == "report"; });
  ASSERT_EQ(events.back()["type"], "report");
  const auto& tags = events.back()["tags"];
  EXPECT_EQ(tags["device"], "null");
  // The tags describe the last device chosen in the loop.
  EXPECT_EQ(tags["deviceName"], reports::pathHash("Studio monitors"));
  EXPECT_EQ(tags["deviceBuffer"], 512);
  // Searches the whole report, so the plain name may not turn up in any other member either.
  EXPECT_EQ(events.back().dump().find("Studio monitors"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
