/*
 * Drives a session with posted JSON messages and a fake engine, and checks the events it sends and
 * the engine calls it makes for a live play. A test typically posts a play, waits for holding,
 * then acts as the engine: it moves the play state on, hands over blocks and lets the play end.
 * The wait for holding shows that the session has taken up the play before the fake engine moves.
 * PlayFixture has no output device and remembers how much of the log was already looked at, while
 * the null-device tests read the log from its start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

json state(const char* name) { return {{"type", "stateChanged"}, {"state", name}}; }

// Latencies are in seconds and add up to 0.012, which the expected times below build on. The
// anchor is 7 unless a test changes it. mixTime is where the block starts, so a block that follows
// directly lies 2048 / 44100 s, about 46 ms, later.
engine::BlockMetadata block(double beat, double mixTime, bool end = false) {
  engine::BlockMetadata meta;
  meta.anchorId = 7;
  meta.beat = beat;
  meta.mixTime = mixTime;
  meta.masterLatency = 0.01;
  meta.mixerLatency = 0.002;
  meta.endFlag = end ? 1 : 0;
  return meta;
}

// A session without device output after hello and a loaded project.
struct PlayFixture : SessionFixture {
  PlayFixture() {
    session->post(kHello);
    session->post(R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
    log.waitFor(2);
  }
  // Returns the events not yet seen by an earlier call and marks all that waitUntil handed back as
  // consumed, also any behind the match. With 2 consumed and 5 handed back it returns the last 3.
  std::vector<json> until(const std::function<bool(const json&)>& predicate) {
    std::size_t index = 0;
    // index counts the events offered and stands left of the && so that skipped ones count too. It
    // lines up with the log only if waitUntil offers each event once, in log order.
    const auto events = log.waitUntil([&](const json& event) { return index++ >= consumed && predicate(event); });
    // The min keeps the start inside the vector if fewer events come back than were consumed.
    std::vector<json> fresh(events.begin() + static_cast<std::ptrdiff_t>(std::min(consumed, events.size())),
                            events.end());
    consumed = events.size();
    return fresh;
  }
  std::vector<json> untilState(const char* name) {
    return until([&](const json& event) { return event == state(name); });
  }
  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& call : engine->snapshot()) {
      // Searching back from position 0 can match only at the start, so this is a prefix test;
      // "play" does not catch "planStemsAround".
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
  }
  // Skips the answers to hello and loadProject, which the constructor waited for.
  std::size_t consumed = 2;
};

TEST(SessionLivePlay, AHeadlessPlayReportsHoldingPlayingLatencyEndedAndStopped) {
  PlayFixture fixture;
  {
    // Filled in before the play is posted, so the report for anchor 7 is in place when its first
    // block is heard.
    std::lock_guard lock(fixture.engine->mutex);
    auto& report = fixture.engine->statistics.playReport;
    report.anchorId = 7;
    report.takeDelay = 0.1;
    report.landed = 0.05;
    report.ahead = 0.2;
    report.ringBlocks = 3;
  }
  fixture.session->post(R"({"type":"play","options":{"fastEq":false,"elastique":true}})");
  EXPECT_EQ(fixture.untilState("holding"), std::vector<json>{state("holding")});
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  fixture.engine->renderBlock(block(0.0, 0.0));
  fixture.engine->renderBlock(block(0.5, 2048 / 44100.0));
  fixture.engine->renderBlock(block(1.0, 4096 / 44100.0, true));
  const auto events = fixture.untilState("stopped");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], state("playing"));
  EXPECT_EQ(events[1], json({{"type", "latencyChanged"}, {"mixer", 0.002}, {"master", 0.01}, {"device", 0.0}}));
  // Once, for the first block of the play's anchor; the seek report names no anchor yet.
  const double graph = 0.012 + 1024 / 44100.0;
  EXPECT_EQ(events[2], json({{"type", "playHeard"}, {"anchorId", 7}, {"beat", 0.0},
                             {"latencyMs", (graph + 0.1) * 1000.0}, {"graphMs", graph * 1000.0}, {"deviceMs", 0.0},
                             {"landedMs", 50.0}, {"aheadMs", 200.0}, {"ringBlocks", 3},
                             {"ringMs", 3 * 2048 / 44100.0 * 1000.0}}));
  EXPECT_EQ(events[3]["type"], "ended");
  // The end block starts at frame 4096 and runs 2048 frames, so the mix ends at about 139.3 ms;
  // less the 35.2 ms of graph latency that gives about 104.1 ms.
  EXPECT_DOUBLE_EQ(events[3]["mixTime"].get<double>(), 6144 / 44100.0 - graph);
  EXPECT_EQ(fixture.callsStartingWith("play"), std::vector<std::string>{"play 0 0 0 1 1"});
  // The play position is the beat last heard.
  fixture.session->post(R"({"type":"play"})");
  fixture.untilState("holding");
  EXPECT_EQ(fixture.callsStartingWith("play").back(), "play 0 0 0 1 1");
}

TEST(SessionLivePlay, ThePlayPositionFollowsPlaysPausesStopsAndSeeks) {
  PlayFixture fixture;
  struct Step {
    std::string message;
    std::string play;  // the engine's play call the step makes; empty: none
  };
  // A play's beat is held at 0 or above and cut to a whole beat: -3.7 gives 0, 12.9 gives 12. A
  // pause keeps the 12, while stopping a running play goes back to 0. At the seek to 33.75 nothing
  // plays, so the stop and pause after it leave the position alone and the last play starts at 33.
  const std::vector<Step> steps = {
      {R"({"type":"play","beat":-3.7})", "play 0"},
      {R"({"type":"play","beat":12.9})", "play 12"},
      {R"({"type":"pause"})", ""},
      {R"({"type":"play"})", "play 12"},
      {R"({"type":"stop"})", ""},
      {R"({"type":"play"})", "play 0"},
      {R"({"type":"stop"})", ""},
      {R"({"type":"seek","beat":33.75})", ""},
      {R"({"type":"stop"})", ""},
      {R"({"type":"pause"})", ""},
      {R"({"type":"play","hqStems":false})", "play 33"},
  };
  std::size_t plays = 0;
  for (const auto& step : steps) {
    fixture.session->post(step.message);
    if (!step.play.empty()) {
      fixture.untilState("holding");
      const auto calls = fixture.callsStartingWith("play");
      ASSERT_EQ(calls.size(), ++plays) << step.message;
      // Compares one character more, the blank, so that "play 1" can't pass for "play 12".
      EXPECT_EQ(calls.back().substr(0, step.play.size() + 1), step.play + " ") << step.message;
    }
  }
  EXPECT_EQ(fixture.callsStartingWith("play").back(), "play 33 0 1 0 0");
  EXPECT_EQ(fixture.callsStartingWith("planStemsAround"), std::vector<std::string>{"planStemsAround 33 1"});
}

TEST(SessionLivePlay, ASecondPlayEndsTheFirstBeforeItStarts) {
  PlayFixture fixture;
  fixture.session->post(R"({"type":"play"})");
  fixture.untilState("holding");
  fixture.session->post(R"({"type":"play","beat":4})");
  const auto events = fixture.untilState("holding");
  // The first holding is already consumed, so this list shows the order: the first play's stopped,
  // then the second's holding.
  EXPECT_EQ(events, (std::vector<json>{state("stopped"), state("holding")}));
  EXPECT_EQ(fixture.callsStartingWith("stop").size(), 1u) << "the first play's engine play is stopped";
}

TEST(SessionLivePlay, SolosSilenceTheFirstSeventeenChannelsAndMutesTheirOwn) {
  PlayFixture fixture;
  fixture.session->post(R"({"type":"solo","lane":3,"soloed":true})");
  fixture.session->post(R"({"type":"solo","lane":5,"soloed":false})");
  fixture.session->post(R"({"type":"mute","lane":20,"muted":true})");
  fixture.session->post(R"({"type":"mute","lane":-1,"muted":true})");
  fixture.session->post(R"({"type":"solo","lane":3,"soloed":false})");
  fixture.session->post(R"({"type":"mute","lane":4,"muted":true})");
  const auto events = fixture.until([](const json& event) { return event["type"] == "error"; });
  EXPECT_EQ(events.back(), json({{"type", "error"}, {"code", "badMessage"}, {"request", "mute"},
                                 {"message", "lane -1 is not a synth channel"}}));
  // A second hello serves as a fence: once its error is logged, the mute posted before it has been
  // handled and its call recorded.
  fixture.session->post(kHello);
  fixture.until([](const json& event) { return event.value("message", "") == "hello came twice"; });
  // The solo of lane 3 mutes channels 0 to 16 except 3, and its end unmutes the same 16. Channel
  // 20 lies beyond that range, so it gets its own mute and no unmute. Ending a solo on lane 5 that
  // was not on, and the refused lane -1, make no call: 34 calls in all.
  std::vector<std::string> expected;
  for (int channel = 0; channel < 17; ++channel) {
    if (channel != 3) expected.push_back("setChannelMuted " + std::to_string(channel) + " 1");
  }
  expected.push_back("setChannelMuted 20 1");
  for (int channel = 0; channel < 17; ++channel) {
    if (channel != 3) expected.push_back("setChannelMuted " + std::to_string(channel) + " 0");
  }
  expected.push_back("setChannelMuted 4 1");
  EXPECT_EQ(fixture.callsStartingWith("setChannelMuted"), expected);
}

TEST(SessionLivePlay, AFailedPlayAnswersInternalWithItsTextsAndStops) {
  struct Case {
    std::vector<std::string> failures;
    std::string message;
  };
  // Several texts are joined with "; ", and an empty list still gives an error event, with an
  // empty message.
  const std::vector<Case> cases = {{{"no project is loaded"}, "no project is loaded"},
                                   {{"first", "second"}, "first; second"},
                                   {{}, ""}};
  PlayFixture fixture;
  for (const auto& testCase : cases) {
    {
      std::lock_guard lock(fixture.engine->mutex);
      fixture.engine->failures = testCase.failures;
    }
    fixture.session->post(R"({"type":"play"})");
    fixture.untilState("holding");
    fixture.engine->setPlayState(1);
    fixture.engine->setPlayState(4);
    const auto events = fixture.untilState("stopped");
    EXPECT_EQ(events, (std::vector<json>{{{"type", "error"}, {"code", "internal"}, {"message", testCase.message},
                                          {"request", "play"}},
                                         state("stopped")}));
    // Puts the engine back before the next round's play, which would otherwise begin with state 4
    // still set.
    fixture.engine->playState = 0;
  }
}

TEST(SessionLivePlay, AnEngineThatEndsReportsTheLastHeardTimeAndRendersWaitForTheTransport) {
  PlayFixture fixture;
  fixture.session->post(R"({"type":"play"})");
  fixture.untilState("holding");
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  // The only block of this play, and without an end flag: its mixTime of 1.5 is what ended has to
  // report below.
  fixture.engine->renderBlock(block(2.0, 1.5));
  fixture.untilState("playing");
  fixture.session->post(R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":1})");
  const auto refusal = fixture.until([](const json& event) { return event["type"] == "error"; });
  EXPECT_EQ(refusal.back(), json({{"type", "error"}, {"code", "busy"}, {"request", "render"}, {"id", "r"},
                                  {"message", "the transport is playing: stop it first"}}));
  // The engine ends by itself here, with neither an end block nor a stop message.
  fixture.engine->segmentActive = false;
  fixture.engine->setPlayState(3);
  const auto events = fixture.untilState("stopped");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], json({{"type", "ended"}, {"mixTime", 1.5}}));
}

TEST(SessionLivePlay, BlocksThatDoNotComeAreUnderrunsAtMostOnceASecond) {
  PlayFixture fixture;
  fixture.session->post(R"({"type":"play"})");
  fixture.untilState("holding");
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  fixture.engine->renderBlock(block(0.0, 0.0));
  const auto events = fixture.until([](const json& event) { return event["type"] == "underrun"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "underrun");
  EXPECT_GE(events.back()["count"].get<int>(), 1);
  // Posted right after the first event, so the play is over well within the second that must pass
  // before another.
  fixture.session->post(R"({"type":"stop"})");
  const auto rest = fixture.untilState("stopped");
  EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](const json& event) { return event["type"] == "underrun"; }),
            0) << "a second underrun event waits a second";
}

// The blocks that do not come while the engine excuses an empty pull (a hold, the gap a seek leaves
// before its first block) are no underrun; the same gap once it is not excused is.
TEST(SessionLivePlay, AGapTheEngineExcusesIsNoUnderrun) {
  PlayFixture fixture;
  fixture.session->post(R"({"type":"play"})");
  fixture.untilState("holding");
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  // Set before the first block, so that there is no moment in which missing blocks would count.
  fixture.engine->pullExcused = true;
  fixture.engine->renderBlock(block(0.0, 0.0));
  // Longer than the second the first underrun event waits for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<std::string> excused = fixture.log.texts();
  EXPECT_EQ(std::count_if(excused.begin(), excused.end(),
                          [](const std::string& text) { return json::parse(text)["type"] == "underrun"; }),
            0);
  fixture.engine->pullExcused = false;
  const auto events = fixture.until([](const json& event) { return event["type"] == "underrun"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "underrun");
  fixture.session->post(R"({"type":"stop"})");
  fixture.untilState("stopped");
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing

namespace tessaro::audio_engine::host::testing {
namespace {

SessionOptions nullDevice() {
  SessionOptions options;
  // 30 s of idle time is far longer than these tests should run, so the device does not close
  // under them.
  options.device = DeviceSettings{"", true, 30.0};
  return options;
}

TEST(SessionNullDevice, APlayIsHeardThroughTheNullDeviceUntilItsEndBlock) {
  SessionFixture fixture(nullDevice());
  fixture.session->post(kHello);
  const auto ready = fixture.log.waitFor(1).at(0);
  const auto capabilities = ready["capabilities"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(capabilities.begin(), capabilities.end(), "transport.device"), 1);
  fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
  fixture.session->post(R"({"type":"listDevices"})");
  fixture.session->post(R"({"type":"setOutputDevice","deviceName":"x","deviceType":"ALSA"})");
  fixture.session->post(R"({"type":"outputVolume","value":0.5})");
  fixture.session->post(R"({"type":"play"})");
  const auto events = fixture.log.waitUntil([](const json& event) { return event == state("holding"); });
  // The answers to hello and loadProject, the device list, the refusal and holding; outputVolume
  // is taken without an answer.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2], json({{"type", "devices"}, {"outputs", json::array()}, {"current", nullptr}}));
  EXPECT_EQ(events[3], json({{"type", "error"}, {"code", "unsupported"}, {"request", "setOutputDevice"},
                             {"message", "there is no audio device to choose"}}));
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  for (int i = 0; i < 3; ++i) {
    auto meta = block(i * 0.5, i * 2048 / 44100.0);
    meta.sequence = static_cast<std::uint64_t>(i + 1);
    fixture.engine->renderBlock(meta);
  }
  auto end = block(1.5, 3 * 2048 / 44100.0, true);
  end.sequence = 4;
  fixture.engine->renderBlock(end);
  const auto played = fixture.log.waitUntil([](const json& event) { return event == state("stopped"); });
  std::vector<json> after(played.begin() + 5, played.end());
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[0], state("playing"));
  EXPECT_EQ(after[1]["type"], "latencyChanged");
  // 512 frames at 44100 Hz are about 11.6 ms; without a device the same field is 0.
  EXPECT_NEAR(after[1]["device"].get<double>(), 512 / 44100.0, 1e-9) << "the null device's latency";
  EXPECT_EQ(after[after.size() - 2]["type"], "ended");
  EXPECT_EQ(after.back(), state("stopped"));
}

TEST(SessionNullDevice, TheDeviceAwaitsThePlaysFirstSegmentAndHearsItsSeeksButNoOlderBlocks) {
  SessionFixture fixture(nullDevice());
  fixture.session->post(kHello);
  fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
  fixture.log.waitFor(2);
  {
    std::lock_guard lock(fixture.engine->mutex);
    // The statistics still name an older play's anchor; the seek's segment is 9.
    fixture.engine->statistics.playReport.anchorId = 5;
    fixture.engine->statistics.seekReport.anchorId = 9;
  }
  // No segment until the engine has started the play.
  fixture.engine->segmentActive = false;
  fixture.session->post(R"({"type":"play"})");
  fixture.log.waitUntil([](const json& event) { return event == state("holding"); });
  fixture.engine->setPlayState(1);
  // Comes while no segment is active and carries the anchor that the stale play report names. If
  // the device took it, a playHeard could come out, which the check at the end rules out.
  auto older = block(40.0, 20.0);
  older.anchorId = 5;
  older.sequence = 1;
  fixture.engine->renderBlock(older);
  fixture.engine->segmentActive = true;
  fixture.engine->setPlayState(2);
  std::uint64_t sequence = 2;
  // Anchor 7 is the play, 9 the seek. Spelling out the first pair gives the list its element type.
  // The sequence runs from 2 to 5 here, which leaves 6 for the end block.
  for (const auto& [anchor, beat] : {std::pair{7u, 0.0}, {7u, 0.5}, {9u, 8.0}, {9u, 8.5}}) {
    auto meta = block(beat, beat / 2);
    meta.anchorId = anchor;
    meta.sequence = sequence++;
    fixture.engine->renderBlock(meta);
  }
  auto end = block(9.0, 4.5, true);
  end.anchorId = 9;
  end.sequence = sequence;
  fixture.engine->renderBlock(end);
  const auto events = fixture.log.waitUntil([](const json& event) { return event == state("stopped"); });
  ASSERT_EQ(events.back(), state("stopped"));
  const auto heard = std::find_if(events.begin(), events.end(),
                                  [](const json& event) { return event["type"] == "seekHeard"; });
  ASSERT_NE(heard, events.end()) << "the seek's blocks are heard under the play's anchor";
  EXPECT_EQ((*heard)["anchorId"], 9);
  EXPECT_EQ((*heard)["beat"], 8.0);
  EXPECT_TRUE(
      std::none_of(events.begin(), events.end(), [](const json& event) { return event["type"] == "playHeard"; }))
      << "the older play's block is never heard";
  EXPECT_EQ(events[events.size() - 2]["type"], "ended");
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing

namespace tessaro::audio_engine::host::testing {
namespace {

// Polls 300 times, 10 ms apart, so for about 3 s. False means the wanted state was not seen in
// that time, whichever state was asked for.
bool waitForRunning(Session& session, bool running) {
  for (int round = 0; round < 300; ++round) {
    if (session.deviceRunning() == running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SessionNullDevice, AnIdleDeviceClosesAfterItsIdleTimeAndAPlayOpensItAgain) {
  SessionOptions options;
  // An idle time of 0.2 s keeps the test short, and the 400 ms sleep during the play is twice as
  // long, so a close under a running play would show.
  options.device = DeviceSettings{"", true, 0.2};
  SessionFixture fixture(std::move(options));
  fixture.session->post(kHello);
  fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
  fixture.log.waitFor(2);
  EXPECT_TRUE(fixture.session->deviceRunning());
  EXPECT_TRUE(waitForRunning(*fixture.session, false)) << "closed when idle";
  fixture.session->post(R"({"type":"play"})");
  EXPECT_TRUE(waitForRunning(*fixture.session, true)) << "a play opens it again";
  // While the play runs the device stays open past its idle time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(fixture.session->deviceRunning());
  fixture.session->post(R"({"type":"stop"})");
  EXPECT_TRUE(waitForRunning(*fixture.session, false));

  SessionOptions never;
  never.device = DeviceSettings{"", true, 0.0};
  SessionFixture without(std::move(never));
  // Longer than the 0.2 s after which the first session's device may close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(without.session->deviceRunning()) << "idleStopSeconds 0: no idle stop";
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
