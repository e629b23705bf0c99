/*
 * Drives a session with posted messages, direct calls and a fake engine, then checks the events
 * that collect in the fixture's log, chiefly those of type "report". Posted messages are answered
 * asynchronously, so such tests end with settle or waitUntil before they look at the log, while
 * events handed straight to sendEvent are read back at once. The log keeps growing for the life of
 * a fixture, and the checks index into it by position, so the order of calls within a test
 * matters. The last test leaves reports aside and checks which source index tables reach the
 * engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/core/memory/memory_account.h"
#include "engine/core/reports/path_scrubbing.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// Leaves the other options at their defaults, so a test that needs a device output sets
// options.device on the result before it builds the fixture.
SessionOptions withReports(bool enabled) {
  SessionOptions options;
  options.reports = enabled;
  return options;
}

// Waits until an event satisfies the predicate (5 s at most) and returns every event so far.
template <typename Predicate>
std::vector<json> waitUntil(EventLog& log, Predicate predicate) {
  std::vector<json> events;
  // 500 rounds of 10 ms make the 5 s limit. Running out of rounds is no failure here: the events
  // gathered so far are returned, and the caller's own checks have to notice what is missing.
  for (int round = 0; round < 500; ++round) {
    // The list is replaced in each round, not appended to, because the log hands back everything
    // from the start. Appending would count early events many times over.
    events = log.waitFor(0);
    if (std::any_of(events.begin(), events.end(), predicate)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return events;
}

// Keeps the order of the log, which lets tests address reports by index. An event without a type
// counts as having an empty one and is passed over.
std::vector<json> reportsIn(const std::vector<json>& events) {
  std::vector<json> reports;
  for (const auto& event : events) {
    if (event.value("type", "") == "report") reports.push_back(event);
  }
  return reports;
}

// Posts a hello last and waits for everything before it to be answered.
std::vector<json> settle(SessionFixture& fixture) {
  // Works as an end marker: a second hello is refused with "hello came twice", and since messages
  // are answered in order, that refusal shows the earlier ones are done. The test must have posted
  // its first hello already, or this one is accepted and the wait runs to its limit. The refusal
  // itself is part of the returned events, as an error.
  fixture.session->post(kHello);
  return waitUntil(fixture.log, [](const json& event) { return event.value("message", "") == "hello came twice"; });
}

TEST(SessionReports, InternalErrorsBecomeReportsOnlyWhileReportsAreOn) {
  SessionFixture fixture(withReports(false));
  fixture.session->post(kHello);
  // Internal errors take their place in line with the posted messages. This one comes ahead of the
  // switch to enabled and "after" comes behind the switch back, so two of the four calls leave a
  // report.
  fixture.session->reportInternal("play", "before");
  fixture.session->post(R"({"type":"reports","enabled":true})");
  fixture.session->reportInternal("play", "the play failed here");
  fixture.session->reportInternal("render", "the render failed here");
  // Whatever these two requests are answered with, they must not add a report: the count below
  // stays at the two internal errors.
  fixture.session->post(R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":1})");
  fixture.session->post(R"({"type":"render","id":"r2","mode":"export","epoch":1,"rev":1})");
  fixture.session->post(R"({"type":"reports","enabled":false})");
  fixture.session->reportInternal("play", "after");
  const auto reports = reportsIn(settle(fixture));
  ASSERT_EQ(reports.size(), 2u);
  // The request name picks the kind: "play" becomes failPlay, while "render" falls under the
  // general sessionError and is told apart by its request tag.
  EXPECT_EQ(reports[0]["kind"], "failPlay");
  EXPECT_EQ(reports[0]["level"], "error");
  EXPECT_EQ(reports[0]["message"], "the play failed here");
  EXPECT_EQ(reports[0]["tags"]["request"], "play");
  // The expected platform is a fixed text, so this check holds only where the session names its
  // platform linux.
  EXPECT_EQ(reports[0]["tags"]["platform"], "linux");
  EXPECT_EQ(reports[1]["kind"], "sessionError");
  EXPECT_EQ(reports[1]["tags"]["request"], "render");
  // No project was loaded and the fake engine keeps no statistics.
  EXPECT_FALSE(reports[0]["contexts"].contains("project"));
  EXPECT_FALSE(reports[0]["contexts"].contains("counters"));
  EXPECT_TRUE(reports[0]["contexts"]["memory"].contains("footprintMB"));
}

TEST(SessionReports, ContextsCarryCountersAndOwnerHashesButNeverOwnerNames) {
  SessionFixture fixture(withReports(true));
  engine::EngineStatistics statistics;
  statistics.coverageMisses = 3;
  statistics.effectSetups = 7;
  {
    // The fake engine's fields are set under its own mutex, and the inner block releases the lock
    // before the session is asked for anything.
    std::lock_guard lock(fixture.engine->mutex);
    fixture.engine->engineStatistics = statistics;
  }
  const std::string owner = "/home/someone/Music/secret track.flac";
  // 3 << 20 is 3,145,728 bytes, the 3.0 MB looked for below. The booking lives until the test
  // ends, so it stands for reportContexts and also for the failure report at the bottom.
  core::memory::Account booking(core::memory::Category::sources, core::memory::Kind::heap, 3 << 20,
                                core::memory::ownerId(owner));
  const auto contexts = fixture.session->reportContexts();
  EXPECT_EQ(contexts["counters"]["coverageMisses"], 3);
  EXPECT_EQ(contexts["counters"]["effectSetups"], 7);
  // Without a device output the counter is absent, not zero, so a reader of the report can tell
  // "no device" from "no missed buffers".
  EXPECT_FALSE(contexts["counters"].contains("deviceMissedBuffers"));
  // Checked as a lower bound because the booking was made without the session and still shows up
  // here: the totals are shared, and other holders of the category may add to them.
  EXPECT_EQ(contexts["memory"]["categories"]["sources"]["currentMB"].get<double>() >= 3.0, true);
  // A category that never held anything is left out.
  EXPECT_FALSE(contexts["memory"]["categories"].contains("effectsLibrary"));
  const auto owners = contexts["memory"]["owners"];
  // Other owners may be listed too, so the entry is searched for and not expected at a fixed
  // index. The owner can be recognised only through the hash of its path.
  EXPECT_TRUE(std::any_of(owners.begin(), owners.end(), [&](const json& entry) {
    return entry["owner"] == reports::pathHash(owner) && entry["category"] == "sources" && entry["MB"] == 3.0;
  }));
  // Searching the whole serialised text catches the name in whatever field it might turn up,
  // including ones added later.
  EXPECT_EQ(contexts.dump().find("secret"), std::string::npos);

  // With a device output the device's missed buffers join the counters.
  SessionOptions withDevice = withReports(true);
  withDevice.device = DeviceSettings{"", true, 0.0};
  SessionFixture device(std::move(withDevice));
  {
    std::lock_guard lock(device.engine->mutex);
    device.engine->engineStatistics = statistics;
  }
  // The statistics are the same as before, so the device option alone brings this counter in, here
  // with a value of 0.
  EXPECT_EQ(device.session->reportContexts()["counters"]["deviceMissedBuffers"], 0);

  fixture.session->post(kHello);
  fixture.session->reportInternal("play", "a failure while a named owner holds memory");
  // The report itself is the thing waited for. If none arrives within the limit, the size check
  // that follows fails.
  const auto reports = reportsIn(waitUntil(fixture.log, [](const json& e) { return e.value("type", "") == "report"; }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].dump().find("secret"), std::string::npos);
}

TEST(SessionReports, MemoryAnswersListOwnersOnlyWhenAskedAndAtMostAThousandPerCategoryAndKind) {
  std::vector<core::memory::Account> bookings;
  // The 1100 owners exceed the limit of 1000 for one category and kind. Sizes run from 4096 to
  // 5195 bytes and are all different, so sorting by size has one possible result, with index 1099
  // in front.
  for (int index = 0; index < 1100; ++index) {
    bookings.emplace_back(core::memory::Category::scratch, core::memory::Kind::mapped, 4096 + index,
                          core::memory::ownerId("scratch owner " + std::to_string(index)));
  }
  SessionFixture fixture;
  fixture.session->post(kHello);
  // The four requests cover owners left out, zero, above the limit and negative. Their ids serve
  // as keys for the answers below, so the checks do not depend on answer order.
  for (const char* text : {R"({"type":"memory","id":"none"})", R"({"type":"memory","id":"zero","owners":0})",
                           R"({"type":"memory","id":"many","owners":5000})",
                           R"({"type":"memory","id":"negative","owners":-4})"}) {
    fixture.session->post(text);
  }
  const auto events = settle(fixture);
  std::map<std::string, json> answers;
  for (const auto& event : events) {
    if (event["type"] == "memoryResult") answers[event["id"]] = event;
  }
  ASSERT_EQ(answers.size(), 4u);
  // Leaving owners out drops the field altogether, while zero and negative numbers both yield an
  // empty list.
  EXPECT_FALSE(answers["none"].contains("owners"));
  EXPECT_EQ(answers["zero"]["owners"], json::array());
  EXPECT_EQ(answers["negative"]["owners"], json::array());
  const auto& many = answers["many"]["owners"];
  // Counts one category and kind only, since the list may hold other owners besides. The request
  // for 5000 is cut to 1000 of the 1100 bookings.
  const auto scratch = std::count_if(many.begin(), many.end(), [](const json& entry) {
    return entry["category"] == "scratch" && entry["kind"] == "mapped";
  });
  EXPECT_EQ(scratch, 1000);
  // Owner names are written in full here, the largest first.
  EXPECT_EQ(many[0]["owner"], "scratch owner 1099");
  const auto& categories = answers["none"]["categories"];
  // Categories come as a list in fixed order and are addressed by position below. Adding or moving
  // a category means adapting the count and the indexes 9 and 10.
  ASSERT_EQ(categories.size(), 16u);
  EXPECT_EQ(categories[9]["name"], "scratch");
  EXPECT_GE(categories[9]["mapped"]["count"].get<std::int64_t>(), 1100);
  EXPECT_EQ(categories[10]["estimated"], true);
}

TEST(SessionReports, OutgoingEventsLeadToReportsBreadcrumbsAndPerformanceReports) {
  SessionFixture fixture(withReports(true));
  auto& session = *fixture.session;
  session.post(kHello);
  session.post(R"({"type":"stemsConfig","device":"cuda"})");
  session.post(R"({"type":"seek","beat":4})");
  // Muting leaves no breadcrumb: the trail checked at the end holds just stemsConfig and seek
  // under transport.
  session.post(R"({"type":"mute","lane":1,"muted":true})");
  // The posted messages must be finished before events are sent directly from the test's thread,
  // otherwise their breadcrumbs could land between or behind those of the events below.
  settle(fixture);
  const std::string secretPath = "/home/someone/Music/private mix.flac";
  // Twelve events give eight reports. The denied input file and the full disk become breadcrumbs
  // only, and the plug-in host's start and the busy error cause no report. The two finished
  // renders become transactions, and the remaining six failures each become an error report of
  // their own kind.
  const std::vector<json> observed = {
      {{"type", "decodeResult"}, {"id", "d1"}, {"status", "failed"},
       {"error", "Could not open input file (Permission denied, 2.0 MB, code: -13): " + secretPath}},
      {{"type", "waveformResult"}, {"id", "w1"}, {"status", "failed"}, {"error", "Decoder exploded in " + secretPath}},
      {{"type", "renderResult"}, {"id", "r1"}, {"status", "failed"},
       {"error", "cannot write the WAV file /o/mix.wav: writing: No space left on device (code: -28)"}},
      {{"type", "renderResult"}, {"id", "r2"}, {"status", "failed"},
       {"error", "tracks a, b missing from the stem cache; the render would play silence for them (3 tracks)"}},
      {{"type", "renderResult"}, {"id", "r3"}, {"status", "done"},
       {"report", {{"totalSeconds", 0}, {"writtenFrames", 441000}}}},
      {{"type", "renderResult"}, {"id", "r4"}, {"status", "done"},
       {"report", {{"totalSeconds", 2.0}, {"writtenFrames", 96000}, {"sampleRate", 48000}, {"coverageMisses", 2}}}},
      {{"type", "stemsFailed"}, {"code", "timeout"}, {"message", "the helper stopped answering"}},
      {{"type", "playStepFailed"}, {"step", "schedule"}, {"message", "no beats"}},
      {{"type", "pluginLoadFailed"}, {"errorMessage", "plug-in missing"}},
      {{"type", "pluginHostEvent"}, {"event", {{"type", "crashed"}, {"reason", "segfault"}, {"pluginName", "Ver"}}}},
      {{"type", "pluginHostEvent"}, {"event", {{"type", "started"}, {"pluginName", "Ver"}, {"allPlugins", true}}}},
      {{"type", "error"}, {"code", "busy"}, {"message", "render \"a\" is running"}, {"request", "render"}},
  };
  for (const auto& event : observed) session.sendEvent(event, {});
  const auto reports = reportsIn(fixture.log.waitFor(0));
  std::vector<std::string> kinds;
  for (const auto& report : reports) kinds.push_back(report["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"decodeFailed", "renderFailed", "transaction", "transaction",
                                             "stemsHelperDied", "playStepFailed", "pluginLoadFailed",
                                             "pluginHostCrashed"}));
  // Paths never leave unscrubbed, neither in messages nor in breadcrumbs.
  for (const auto& report : reports) EXPECT_EQ(report.dump().find("private mix"), std::string::npos);
  // The first report stems from the waveform event, because the decode failure ahead of it was the
  // user's own file problem and was not reported.
  EXPECT_EQ(reports[0]["tags"]["job"], "waveformResult");
  EXPECT_EQ(reports[0]["level"], "warning");
  EXPECT_EQ(reports[1]["tags"]["mode"], "export.inprocess");
  EXPECT_FALSE(reports[1]["tags"].contains("crash_category"));
  EXPECT_EQ(reports[2]["transaction"]["name"], "export");
  // The render report names no sample rate, so 44100 is assumed: 441000 frames / 44100 = 10
  // seconds of mix.
  EXPECT_EQ(reports[2]["measurements"]["mixSeconds"], json({{"value", 10.0}, {"unit", "second"}}));
  // A total time of 0 gives no usable ratio, so the figure is left out instead of being divided by
  // zero.
  EXPECT_FALSE(reports[2]["measurements"].contains("realtime"));
  // With its own rate of 48000, 96000 frames are 2 seconds of mix, rendered in 2.0 seconds, which
  // makes a ratio of 1.0.
  EXPECT_EQ(reports[3]["measurements"]["realtime"], json({{"value", 1.0}, {"unit", "ratio"}}));
  EXPECT_EQ(reports[3]["measurements"]["coverageMisses"], json({{"value", 2}, {"unit", "none"}}));
  EXPECT_EQ(reports[3]["tags"]["mode"], "export.inprocess");
  EXPECT_EQ(reports[4]["message"], "timeout: the helper stopped answering");
  EXPECT_EQ(reports[5]["message"], "schedule: no beats");
  // The tags must equal the engine info plus the two plug-in fields exactly, so an extra tag fails
  // too. The crash event carried no allPlugins, which counts as false.
  auto pluginTags = session.engineInfo();
  pluginTags.update({{"pluginName", "Ver"}, {"allPlugins", false}});
  EXPECT_EQ(reports[7]["tags"], pluginTags);
  // The user's own file and disk failures ride along as breadcrumbs of the next error report.
  const auto& crumbs = reports[7]["breadcrumbs"];
  std::vector<std::string> categories;
  // Fourteen characters are enough to tell the texts apart. The full disk failure of r1 shows up
  // twice, once as a plain renderResult and once with its error text, while the reported waveform
  // failure leaves no crumb.
  for (const auto& crumb : crumbs) categories.push_back(crumb["category"].get<std::string>() + " " +
                                                        crumb["message"].get<std::string>().substr(0, 14));
  EXPECT_EQ(categories, (std::vector<std::string>{"transport stemsConfig", "transport seek", "decode Could not open",
                                                  "render renderResult", "render cannot write t",
                                                  "render renderResult", "render renderResult",
                                                  "render renderResult"}));
  // The beat was posted as the integer 4; json compares numbers by value, so it equals 4.0.
  EXPECT_EQ(crumbs[1]["data"], json({{"beat", 4.0}}));
  EXPECT_EQ(crumbs[2]["data"]["job"], "decodeResult");
}

TEST(SessionReports, HelperRendersAndStemFailuresNameTheirPlaceAndHideTheTrack) {
  SessionFixture fixture(withReports(true));
  auto& session = *fixture.session;
  session.post(kHello);
  session.post(R"({"type":"stemsConfig","device":"cuda"})");
  settle(fixture);
  // Switches later render results to the helper: the mode tag becomes export.helper and a failure
  // gains a crash_category, which in-process renders do not have.
  session.setRenderInHelper(true);
  session.sendEvent({{"type", "renderResult"}, {"id", "r"}, {"status", "failed"},
                     {"error", "the export process ended with code 3"}},
                    {});
  // The text names the audio key twice, and both places must be replaced by <track>. The code
  // FAILED leads to stemsJobFailed, unlike the timeout code, which is reported as a dead helper.
  session.sendEvent({{"type", "stemsFailed"}, {"code", "FAILED"}, {"audioKey", "track-7"}, {"stemType", "stems"},
                     {"message", "the model failed on track-7 (track-7 is long)"}},
                    {});
  const auto reports = reportsIn(fixture.log.waitFor(0));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "renderFailed");
  EXPECT_EQ(reports[0]["tags"]["mode"], "export.helper");
  EXPECT_EQ(reports[0]["tags"]["crash_category"], "export_helper");
  EXPECT_EQ(reports[1]["kind"], "stemsJobFailed");
  EXPECT_EQ(reports[1]["message"], "the model failed on <track> (<track> is long)");
  EXPECT_EQ(reports[1]["tags"]["stemsDevice"], "cuda");
  EXPECT_EQ(reports[1]["tags"]["stemsCode"], "FAILED");
  EXPECT_EQ(reports[1]["tags"]["stemsFailure"], "separation");
}

TEST(SessionReports, LivePlayReportHasTheSeekFiguresAndNeedsAHeardPlay) {
  struct Case {
    std::vector<double> seeks;
    double median;
    double max;
  };
  // Sorted, the first case is 10, 20, 30, 40, and the median is the upper of the two middle
  // values, 30, not their mean of 25. The unsorted input would have 40 at that index, so a missing
  // sort shows up. A single seek is both median and maximum.
  for (const auto& entry : std::vector<Case>{{{30, 10, 40, 20}, 30, 40}, {{12}, 12, 12}}) {
    SessionFixture fixture(withReports(true));
    auto& session = *fixture.session;
    // A stop and a seek before the first heard play must leave no trace: no report for the stop,
    // and the 99 ms are in neither the seek count nor the maximum.
    session.sendEvent({{"type", "stateChanged"}, {"state", "stopped"}}, {});
    session.sendEvent({{"type", "seekHeard"}, {"latencyMs", 99}}, {});
    session.sendEvent({{"type", "playHeard"}, {"latencyMs", 25.5}, {"waitedFor", "stems"}}, {});
    for (double seek : entry.seeks) session.sendEvent({{"type", "seekHeard"}, {"latencyMs", seek}}, {});
    session.sendEvent({{"type", "underrun"}, {"count", 3}}, {});
    // An underrun event without a count adds nothing, so the total stays at 3.
    session.sendEvent({{"type", "underrun"}}, {});
    session.sendEvent({{"type", "ended"}}, {});
    // The first end closes the play and files its report. The second finds no heard play and must
    // not file another.
    session.sendEvent({{"type", "ended"}}, {});
    const auto reports = reportsIn(fixture.log.waitFor(0));
    ASSERT_EQ(reports.size(), 1u);
    const auto& figures = reports[0]["measurements"];
    EXPECT_EQ(reports[0]["transaction"]["name"], "live.play");
    EXPECT_EQ(reports[0]["tags"]["mode"], "live");
    EXPECT_EQ(figures["firstPlayMs"], json({{"value", 25.5}, {"unit", "millisecond"}}));
    EXPECT_EQ(figures["seeks"]["value"], entry.seeks.size());
    EXPECT_EQ(figures["underruns"]["value"], 3);
    EXPECT_EQ(figures["seekMsMedian"]["value"], entry.median);
    EXPECT_EQ(figures["seekMsMax"]["value"], entry.max);
  }
  SessionFixture off(withReports(false));
  off.session->sendEvent({{"type", "playHeard"}, {"latencyMs", 1}}, {});
  off.session->sendEvent({{"type", "ended"}}, {});
  EXPECT_TRUE(reportsIn(off.log.waitFor(0)).empty());
}

TEST(SessionReports, AnAcceptedProjectLoadIsTimedBeforeItsAnswerOnlyWhileReportsAreOn) {
  for (const bool enabled : {true, false}) {
    SessionFixture fixture(withReports(enabled));
    fixture.session->post(kHello);
    fixture.session->post(json{{"type", "loadProject"},
                               {"epoch", 1},
                               {"rev", 1},
                               {"records",
                                {{"upserts", {{{"table", "project"}, {"key", "project"}, {"record", json::object()}}}},
                                 {"removes", json::array()}}}}
                              .dump());
    // The fake engine refuses an upsert keyed "bad".
    const json refused = {{"table", "project"}, {"key", "bad"}, {"record", json::object()}};
    // The refused load is answered with recordsRejected and gets no timing report, even with
    // reports on.
    fixture.session->post(json{{"type", "loadProject"},
                               {"epoch", 2},
                               {"rev", 1},
                               {"records", {{"upserts", {refused}}, {"removes", json::array()}}}}
                              .dump());
    const auto events = settle(fixture);
    std::vector<std::string> types;
    // The full list of types is compared, which fixes the order as well: the report comes before
    // recordsApplied. The error at the end is the answer to the closing hello from settle.
    for (const auto& event : events) types.push_back(event["type"]);
    if (enabled) {
      EXPECT_EQ(types, (std::vector<std::string>{"ready", "report", "recordsApplied", "recordsRejected", "error"}));
      EXPECT_EQ(events[1]["transaction"]["name"], "project.load");
      EXPECT_EQ(events[1]["measurements"]["records"], json({{"value", 1}, {"unit", "none"}}));
    } else {
      EXPECT_EQ(types, (std::vector<std::string>{"ready", "recordsApplied", "recordsRejected", "error"}));
    }
  }
}

TEST(SessionReports, SlowStopsAndDeviceErrorsAreReportedFromTheSessionThread) {
  SessionFixture fixture(withReports(true));
  fixture.session->post(kHello);
  // An internal event that is turned into a report: its phase becomes the stopWaitedFor tag and
  // its level is warning, not error.
  fixture.session->emit({{"type", "engine.slowStop"}, {"message", "the stop took 3 s"}, {"phase", "messageThread"}});
  fixture.session->queueDeviceError("the device vanished");
  const auto events = settle(fixture);
  const auto reports = reportsIn(events);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "slowStop");
  EXPECT_EQ(reports[0]["level"], "warning");
  EXPECT_EQ(reports[0]["tags"]["stopWaitedFor"], "messageThread");
  EXPECT_EQ(reports[1]["kind"], "deviceError");
  EXPECT_EQ(reports[1]["message"], "the device vanished");
  // Neither reaches the application as an event of its own.
  for (const auto& event : events) EXPECT_NE(event.value("type", ""), "engine.slowStop");
}

// The texts of the breadcrumbs of one category that a report carries, oldest first.
std::vector<std::string> breadcrumbsOf(const json& report, const std::string& category) {
  std::vector<std::string> messages;
  // The report is const, so the subscript needs the breadcrumbs key to exist; it cannot create an
  // empty list.
  for (const auto& crumb : report["breadcrumbs"]) {
    if (crumb["category"] == category) messages.push_back(crumb["message"]);
  }
  return messages;
}

TEST(SessionReports, AFailedPlayFilesItsLastTextOnceWithTheEarlierOnesAsPlayBreadcrumbs) {
  // The engine's failure texts go in; error is what the application receives, reported is the
  // message of the report, and breadcrumbs are the earlier texts in their scrubbed form.
  struct Case {
    std::vector<std::string> failures;
    std::string error;
    std::string reported;
    std::vector<std::string> breadcrumbs;
  };
  // With three failures the application gets all of them joined by "; ", while the report takes
  // the last and leaves two as breadcrumbs. With none, the application's message is empty but the
  // report falls back to "the play failed".
  const std::vector<Case> cases = {
      {{"the stems of /home/anna/Music/a.wav are missing", "the plan failed", "no project is loaded"},
       "the stems of /home/anna/Music/a.wav are missing; the plan failed; no project is loaded",
       "no project is loaded",
       {reports::scrubText("the stems of /home/anna/Music/a.wav are missing"), "the plan failed"}},
      {{"the render thread stopped"}, "the render thread stopped", "the render thread stopped", {}},
      {{}, "", "the play failed", {}},
  };
  for (const auto& testCase : cases) {
    SessionFixture fixture(withReports(true));
    {
      std::lock_guard lock(fixture.engine->mutex);
      fixture.engine->failures = testCase.failures;
    }
    fixture.session->post(kHello);
    fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
    fixture.session->post(R"({"type":"play"})");
    // The play has to be under way before the fake engine's state is moved, so the test waits for
    // the holding state first.
    waitUntil(fixture.log, [](const json& event) { return event.value("state", "") == "holding"; });
    fixture.engine->setPlayState(1);
    fixture.engine->setPlayState(4);
    // The wait ends at the stopped event, so the error and its report have to be in the log by
    // then for the checks below to pass.
    const auto events = waitUntil(fixture.log, [](const json& event) { return event.value("state", "") == "stopped"; });
    std::vector<json> errors;
    for (const auto& event : events) {
      if (event.value("type", "") == "error") errors.push_back(event);
    }
    ASSERT_EQ(errors.size(), 1u);
    // The application's own error keeps the path in full; scrubbing applies to what goes into
    // reports.
    EXPECT_EQ(errors[0], json({{"type", "error"}, {"code", "internal"}, {"message", testCase.error},
                               {"request", "play"}}));
    // Filtered by kind because the accepted project load can put a timing report into the same
    // log.
    std::vector<json> failPlays;
    for (const auto& report : reportsIn(events)) {
      if (report["kind"] == "failPlay") failPlays.push_back(report);
    }
    ASSERT_EQ(failPlays.size(), 1u) << testCase.reported;
    EXPECT_EQ(failPlays[0]["message"], testCase.reported);
    EXPECT_EQ(failPlays[0]["level"], "error");
    EXPECT_EQ(failPlays[0]["tags"]["request"], "play");
    EXPECT_EQ(breadcrumbsOf(failPlays[0], "play"), testCase.breadcrumbs);
  }
}

// A session with reports on and a null device, after its handshake.
struct DeviceReportsFixture : SessionFixture {
  DeviceReportsFixture() : SessionFixture(options()) {
    session->post(kHello);
    log.waitFor(1);
  }
  // Static because it supplies the argument for the base constructor, at a time when the object
  // does not exist yet.
  static SessionOptions options() {
    SessionOptions options = withReports(true);
    options.device = DeviceSettings{"", true, 0.0};
    return options;
  }
};

TEST(SessionReports, DeviceErrorsAreReportedUnlessTheDeviceWasStoppedOrTheLibraryGaveUp) {
  DeviceReportsFixture fixture;
  const std::string vanished = "the device behind /home/anna/.asoundrc vanished";
  // Recognised by its text: this message and the one in the next test share "not restarting
  // again", and neither is reported.
  const std::string gaveUp = "Audio playback was restarted 5 times within 60 seconds, not restarting again";
  const std::string afterStop = "the output /home/anna/dev failed after its stop";
  fixture.session->onDeviceEvent(engine::DeviceEvent::error, vanished);
  fixture.session->onDeviceEvent(engine::DeviceEvent::error, gaveUp);
  fixture.session->onDeviceEvent(engine::DeviceEvent::stopped, "");
  fixture.session->onDeviceEvent(engine::DeviceEvent::error, afterStop);
  // A start clears the stop: the next error is the device's own again.
  fixture.session->onDeviceEvent(engine::DeviceEvent::started, "");
  fixture.session->onDeviceEvent(engine::DeviceEvent::error, "the device stalled");
  const auto events = settle(fixture);

  std::vector<json> deviceEvents;
  for (const auto& event : events) {
    if (event.value("type", "") == "deviceEvent") deviceEvents.push_back(event);
  }
  // All six events reach the application, whether reported or not, and their texts arrive
  // unscrubbed. Index 4 is the start, which also carries the sample rate.
  ASSERT_EQ(deviceEvents.size(), 6u);
  EXPECT_EQ(deviceEvents[1], json({{"type", "deviceEvent"}, {"event", "error"}, {"message", gaveUp}}));
  EXPECT_EQ(deviceEvents[4]["sampleRate"], 44100.0);
  const auto reports = reportsIn(events);
  // Of the four errors the first and the last are reported. The one that gave up and the one after
  // the stop go into the trail, whereas the reported first error does not.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["kind"], "deviceError");
  EXPECT_EQ(reports[0]["level"], "error");
  EXPECT_EQ(reports[0]["message"], reports::scrubText(vanished));
  EXPECT_EQ(reports[1]["message"], "the device stalled");
  // What was not reported rides along, its paths scrubbed.
  EXPECT_EQ(breadcrumbsOf(reports[1], "device"), (std::vector<std::string>{gaveUp, reports::scrubText(afterStop)}));
  EXPECT_EQ(reports[1].dump().find("/home/anna"), std::string::npos);
}

TEST(SessionReports, ATextThatIsNotUtf8CostsNoReportThatCarriesIt) {
  DeviceReportsFixture fixture;
  // A device name in the system's own code page, left in the trail.
  fixture.session->onDeviceEvent(engine::DeviceEvent::error, "Lautsprecher \xfc, not restarting again");
  fixture.session->reportInternal("post", "first \xff");
  fixture.session->reportInternal("post", "second");
  const auto reports = reportsIn(settle(fixture));
  ASSERT_EQ(reports.size(), 2u);
  // The three bytes are U+FFFD, the replacement character, standing in for the single bad byte.
  EXPECT_EQ(reports[0]["message"], "first \xef\xbf\xbd");
  EXPECT_EQ(reports[1]["message"], "second");
  EXPECT_EQ(breadcrumbsOf(reports[1], "device"),
            std::vector<std::string>{"Lautsprecher \xef\xbf\xbd, not restarting again"});
}

TEST(SessionSourceIndex, UsableTablesReachTheEngineAndOthersPassNone) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  // Each message is two adjacent literals joined into one. The first has a sample rate of 0, which
  // becomes 44100. The next three have chunk version 1, a sample count of 0 and an empty chunk
  // list, and pass none. The last holds 2^32 and 2^32 + 1, too large for 32 bits, which become -1
  // instead of wrapping round to 0 and 1.
  for (const char* text : {
           R"({"type":"sourceIndex","audio":"a","sourceKey":"s","chunkVersion":2,"sampleRate":0,)"
           R"("originalSampleCount":1000,"chunks":[[0,4,500,0,3000],[4,4,500,3000,6000]]})",
           R"({"type":"sourceIndex","audio":"a","sourceKey":"s","chunkVersion":1,"sampleRate":48000,)"
           R"("originalSampleCount":1000,"chunks":[[0,4,500,0,3000]]})",
           R"({"type":"sourceIndex","audio":"b","sourceKey":"t","chunkVersion":2,"sampleRate":48000,)"
           R"("originalSampleCount":0,"chunks":[[0,4,500,0,3000]]})",
           R"({"type":"sourceIndex","audio":"c","sourceKey":"u","chunkVersion":3,"sampleRate":48000,)"
           R"("originalSampleCount":10,"chunks":[]})",
           R"({"type":"sourceIndex","audio":"d","sourceKey":"v","chunkVersion":2,"sampleRate":48000,)"
           R"("originalSampleCount":10,"chunks":[[4294967296,4294967297,5,-1,-1]]})",
       }) {
    fixture.session->post(text);
  }
  const auto events = settle(fixture);
  EXPECT_EQ(events.size(), 2u);  // ready and the closing hello only: no answers
  // An unusable table still leads to an engine call, with none in place of the data. The second
  // message thus follows the good table for the same audio and key with none.
  EXPECT_EQ(fixture.engine->snapshot(), (std::vector<std::string>{
                                            "sourceIndex a s 44100 1000 [0,4,500,0,3000] [4,4,500,3000,6000]",
                                            "sourceIndex a s none",
                                            "sourceIndex b t none",
                                            "sourceIndex c u none",
                                            "sourceIndex d v 48000 10 [-1,-1,5,-1,-1]",
                                        }));
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
