// The stem worker's supervision against the real tso-stems and the scripted stand-in: every way a
// request can end, with its exact texts and log lines, the lines sent, deaths and their window,
// cancels and shutdowns.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/stems/service/helper/helper_process.h"
#include "engine/stems/service/helper/shared_segment.h"
#include "engine/stems/service/tests/stem_test_support.h"

namespace tessaro::audio_engine::stems {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Both the message of a crash reply and the end of its log line; a request cut off by an exception
// on the output reader gets the same text.
constexpr const char* kCrashed = "the stem helper exited during the request";

HelperProcess::Options fakeOptions(const FakeScript& script, RecordingLog& log) {
  HelperProcess::Options options;
  options.program = fakeProgram();
  options.arguments = script.arguments();
  // The two stall limits differ so that the text of a timeout tells which one ran out: "1 s" after
  // an event, "2 s" before the first. The death limits keep their defaults.
  options.stallAfterProgressMs = 1000;
  options.stallBeforeProgressMs = 2000;
  options.helloTimeoutMs = 1000;
  options.shutdownGraceMs = 500;
  options.log = log.callback();
  return options;
}

// The log without the start line, which names the stand-in's process id.
std::vector<std::string> withoutStart(const RecordingLog& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.lines()) {
    if (!line.starts_with("[tso-stems supervisor] started ")) lines.push_back(line);
  }
  return lines;
}

json step(std::vector<json> out, const char* then = "next") { return json{{"out", std::move(out)}, {"then", then}}; }

// Each case gets its own script, log and supervisor, so that deaths do not add up across cases and
// turn a crash or timeout into "unavailable".
TEST(StemServiceSupervisor, EveryWayARequestEnds) {
  struct Case {
    const char* what;
    json script;
    HelperProcess::Reply reply;
    std::vector<std::string> log;  // besides the start line
    // An error reply leaves the worker running; a timeout, a crash or a foreign protocol does not.
    bool runningAfter;
  };
  // 270 characters, of which the log keeps 200: the 20 of the words and 180 number signs.
  const std::string noise = "this is no protocol " + std::string(250, '#');
  const Case cases[] = {
      {"hello names another protocol",
       {{"answerHello", false}, {"steps", {step({R"({"id":{id},"ok":true,"result":{"protocol":2}})"})}}},
       {false, nullptr, "unavailable", "the stem helper speaks protocol 2, not 1"},
       {},
       false},
      {"hello without a protocol",
       {{"answerHello", false}, {"steps", {step({R"({"id":{id},"ok":true,"result":{"name":"x"}})"})}}},
       {false, nullptr, "unavailable", "the stem helper speaks protocol 0, not 1"},
       {},
       false},
      {"no hello within its limit",
       {{"answerHello", false}, {"steps", {step({})}}},
       {false, nullptr, "timeout", "the stem helper made no progress for 1 s"},
       {"[tso-stems supervisor] timeout: the stem helper made no progress for 1 s"},
       false},
      {"no sign of life before the first event",
       {{"steps", {step({})}}},
       {false, nullptr, "timeout", "the stem helper made no progress for 2 s"},
       {"[tso-stems supervisor] timeout: the stem helper made no progress for 2 s"},
       false},
      {"an event, then nothing",
       {{"steps", {step({R"({"event":"progress","id":{id},"progress":0.1})"})}}},
       {false, nullptr, "timeout", "the stem helper made no progress for 1 s"},
       {"[tso-stems supervisor] timeout: the stem helper made no progress for 1 s"},
       false},
      {"unloaded notices are no sign of life",
       {{"steps", {step({R"({"event":"unloaded","models":["a_cpu",3,"b_cpu"],"reason":"idle"})",
                         R"({"event":"unloaded","id":{id}})"})}}},
       {false, nullptr, "timeout", "the stem helper made no progress for 2 s"},
       {"[tso-stems] unloaded a_cpu, b_cpu (idle)", "[tso-stems] unloaded  (?)",
        "[tso-stems supervisor] timeout: the stem helper made no progress for 2 s"},
       false},
      {"the worker ends before replying",
       {{"steps", {step({}, "exit")}}},
       {false, nullptr, "crashed", kCrashed},
       {std::string("[tso-stems supervisor] crashed: ") + kCrashed},
       false},
      {"a reply without its line feed is lost at the end",
       {{"steps", {{{"tail", R"({"id":{id},"ok":true,"result":{}})"}, {"then", "exit"}}}}},
       {false, nullptr, "crashed", kCrashed},
       {std::string("[tso-stems supervisor] crashed: ") + kCrashed},
       false},
      {"ok false without an error",
       {{"steps", {step({R"({"id":{id},"ok":false})"})}}},
       {false, nullptr, "FAILED", ""},
       {},
       true},
      {"the worker's own error",
       {{"steps", {step({R"({"error":{"code":"BAD_REQUEST","message":"Unknown command: x"},"id":{id},"ok":false})"})}}},
       {false, nullptr, "BAD_REQUEST", "Unknown command: x"},
       {},
       true},
      {"ok true without a result",
       {{"steps", {step({R"({"id":{id},"ok":true})"})}}},
       {true, json::object(), "", ""},
       {},
       true},
      {"replies and events of other ids are ignored",
       {{"steps", {step({R"({"id":2.0,"ok":false})", R"({"id":"2","ok":false})", R"({"id":7,"ok":false})",
                         R"({"event":"progress","id":"2"})", R"({"id":{id},"ok":true,"result":{"x":1}})"})}}},
       {true, json{{"x", 1}}, "", ""},
       {},
       true},
      {"text that is no protocol line is logged, empty lines are not",
       {{"steps", {{{"out", {noise, "", R"({"id":{id},"ok":true,"result":{}})"}},
                    {"err", {"[tso-stems] [WARNING] careful", "", "[tso-stems] [ERROR] more"}}}}}},
       {true, json::object(), "", ""},
       {"[tso-stems supervisor] not a protocol line: " + noise.substr(0, 200), "[tso-stems] [WARNING] careful",
        "[tso-stems] [ERROR] more"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script(c.script);
    RecordingLog log;
    HelperProcess helper(fakeOptions(script, log));
    const HelperProcess::Reply reply = helper.request({{"cmd", "status"}});
    EXPECT_EQ(reply.ok, c.reply.ok);
    EXPECT_EQ(reply.code, c.reply.code);
    EXPECT_EQ(reply.message, c.reply.message);
    EXPECT_EQ(reply.result, c.reply.result);
    EXPECT_EQ(helper.running(), c.runningAfter);
    // The worker's standard error may still be on its way, and its lines come on their own thread.
    eventually([&] { return withoutStart(log).size() >= c.log.size(); }, std::chrono::seconds(5));
    // Output and error lines arrive by separate threads in no fixed order, so both lists are
    // sorted before they are compared. The whole log is taken, so lines beyond the expected number
    // fail the case too.
    std::vector<std::string> logged = withoutStart(log);
    std::vector<std::string> expected = c.log;
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected);
    // A single crash or timeout is one death, short of the limit, so only the cases with a foreign
    // protocol end as unavailable.
    EXPECT_EQ(helper.available(), c.reply.code != "unavailable");
  }
}

TEST(StemServiceSupervisor, TheFirstRequestGreetsWithId1AndLogsTheStart) {
  FakeScript script({});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  EXPECT_TRUE(helper.request({{"cmd", "status"}, {"z", "é"}, {"a", {{"y", 1}, {"b", 2}}}}).ok);
  EXPECT_TRUE(helper.request({{"cmd", "devices"}}).ok);
  const std::vector<std::string> sent = script.received();
  ASSERT_EQ(sent.size(), 3u);
  // The greeting uses up id 1, so the caller's first request carries id 2.
  EXPECT_EQ(sent[0], R"({"cmd":"hello","id":1})");
  // nlohmann::json keeps object members sorted by key, so the sent line can be compared as text;
  // the é goes out as UTF-8, not as an escape.
  EXPECT_EQ(sent[1], R"({"a":{"b":2,"y":1},"cmd":"status","id":2,"z":"é"})");
  EXPECT_EQ(sent[2], R"({"cmd":"devices","id":3})");
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  const std::string start = "[tso-stems supervisor] started " + fakeProgram().string() + ", ";
  ASSERT_TRUE(lines[0].starts_with(start)) << lines[0];
  // What follows the program's path in the start line is the worker's greeting as JSON, from which
  // other tests read the process id.
  const json hello = json::parse(lines[0].substr(start.size()));
  EXPECT_EQ(hello["protocol"], 1);
  EXPECT_EQ(hello["name"], "tso-stems-helper-fake");
}

TEST(StemServiceSupervisor, AProgramThatCannotStartIsUnavailableForGood) {
  RecordingLog log;
  HelperProcess::Options options;
  options.program = "/nonexistent/tso-stems";
  options.log = log.callback();
  HelperProcess helper(std::move(options));
  // The second attempt must get the same answer as the first. Error 2 is ENOENT, no such file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const HelperProcess::Reply reply = helper.request({{"cmd", "status"}});
    EXPECT_EQ(reply.code, "unavailable");
    EXPECT_EQ(reply.message, "cannot start /nonexistent/tso-stems: error 2");
  }
  EXPECT_FALSE(helper.available());
  EXPECT_EQ(helper.unavailableReason(), "cannot start /nonexistent/tso-stems: error 2");
  EXPECT_TRUE(log.lines().empty());
}

TEST(StemServiceSupervisor, AnotherProtocolIsNoDeathAndStartsNothingMore) {
  FakeScript script(json{{"answerHello", false}, {"steps", {step({R"({"id":{id},"ok":true,"result":{"protocol":2}})"})}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  EXPECT_EQ(helper.request({{"cmd", "status"}}).code, "unavailable");
  // This request is refused with the remembered reason; the single greeting in the received lines
  // proves that no second worker was greeted.
  const HelperProcess::Reply again = helper.request({{"cmd", "status"}});
  EXPECT_EQ(again.code, "unavailable");
  EXPECT_EQ(again.message, "the stem helper speaks protocol 2, not 1");
  EXPECT_EQ(script.received(), std::vector<std::string>{R"({"cmd":"hello","id":1})"});
}

TEST(StemServiceSupervisor, AHelloThatTimesOutCountsADeathAndTheNextRequestStartsAgain) {
  FakeScript script(json{{"answerHello", false}, {"steps", {step({})}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  EXPECT_EQ(helper.request({{"cmd", "status"}}).code, "timeout");
  // The next worker follows this script and answers its greeting. Ids keep counting across
  // workers: the lost greeting had 1, the new one has 2, and the status request 3.
  script.rewrite({});
  EXPECT_TRUE(helper.request({{"cmd", "status"}}).ok);
  EXPECT_EQ(script.received(), (std::vector<std::string>{R"({"cmd":"hello","id":1})", R"({"cmd":"hello","id":2})",
                                                         R"({"cmd":"status","id":3})"}));
}

TEST(StemServiceSupervisor, ACancelFlagSetBeforeStillStartsTheWorkerAndSendsNothingElse) {
  FakeScript script({});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  // The flag takes effect after the greeting: the worker is started and stays running, yet the
  // process line is never written.
  const std::atomic<bool> cancelled{true};
  const HelperProcess::Reply reply = helper.request({{"cmd", "process"}}, nullptr, &cancelled);
  EXPECT_EQ(reply.code, "CANCELLED");
  EXPECT_EQ(reply.message, "Cancelled");
  EXPECT_TRUE(helper.running());
  EXPECT_EQ(script.received(), std::vector<std::string>{R"({"cmd":"hello","id":1})"});
}

TEST(StemServiceSupervisor, ACancelDuringARequestSendsOneCancelLine) {
  // The first step leaves the process request (id 2) unanswered. The second answers the cancel
  // line, which has id 3, and also ends request 2; that id is written out because {id} would here
  // become 3.
  FakeScript script(json{{"steps",
                      {step({}), step({R"({"id":{id},"ok":true,"result":{"cancelled":1}})",
                                       R"({"error":{"code":"CANCELLED","message":"Cancelled"},"id":2,"ok":false})"})}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    // Gives the process line time to go out; a flag set earlier would end the request without
    // sending it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  const HelperProcess::Reply reply = helper.request({{"cmd", "process"}}, nullptr, &cancelled);
  canceller.join();
  EXPECT_EQ(reply.code, "CANCELLED");
  EXPECT_EQ(reply.message, "Cancelled");
  EXPECT_TRUE(helper.request({{"cmd", "status"}}).ok);
  // The flag stays set while the request waits for its end, yet only one cancel line goes out. It
  // used up id 3, so the next request has 4.
  EXPECT_EQ(script.received(), (std::vector<std::string>{R"({"cmd":"hello","id":1})", R"({"cmd":"process","id":2})",
                                                         R"({"cmd":"cancel","id":3,"target":2})",
                                                         R"({"cmd":"status","id":4})"}));
}

TEST(StemServiceSupervisor, EventsReachTheCallerAndKeepALongRequestAlive) {
  // Three seconds of events 100 ms apart: longer than both limits, never a stall.
  FakeScript script(json{{"steps",
                      {step({json{{"repeat", 30}, {"everyMs", 100},
                                  {"line", R"({"event":"progress","id":{id},"progress":0.5,"speed":1.5})"}},
                             R"({"id":{id},"ok":true,"result":{"done":true}})"})}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  // Atomic because the callback runs on the supervisor's output reader thread, not on the thread
  // that waits for the reply.
  std::atomic<int> events{0};
  const HelperProcess::EventCallback onEvent = [&](const json& event) {
    EXPECT_EQ(event["progress"], 0.5);
    ++events;
  };
  const HelperProcess::Reply reply = helper.request({{"cmd", "process"}}, &onEvent);
  EXPECT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.result, json({{"done", true}}));
  // The reply follows the events in the same output, so all 30 have been delivered by the time the
  // request returns.
  EXPECT_EQ(events.load(), 30);
}

TEST(StemServiceSupervisor, ThreeDeathsWithinTheWindowMakeTheWorkerUnavailable) {
  FakeScript script(json{{"steps", {step({}, "exit")}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  // Each request starts a new worker that exits at once. The third still reports its own crash;
  // after it requests are refused, and the log count of 3 shows that the fourth brought no further
  // crash.
  for (int death = 1; death <= 3; ++death) {
    const HelperProcess::Reply reply = helper.request({{"cmd", "status"}});
    EXPECT_EQ(reply.code, "crashed") << death;
    EXPECT_EQ(reply.message, kCrashed);
  }
  const HelperProcess::Reply reply = helper.request({{"cmd", "status"}});
  EXPECT_EQ(reply.code, "unavailable");
  EXPECT_EQ(reply.message, "the stem helper died 3 times within 60 s");
  EXPECT_EQ(log.count("[tso-stems supervisor] crashed: "), 3u);
}

TEST(StemServiceSupervisor, DeathsFurtherApartThanTheWindowNeverMakeItUnavailable) {
  FakeScript script(json{{"steps", {step({}, "exit")}}});
  RecordingLog log;
  HelperProcess::Options options = fakeOptions(script, log);
  // Deaths come at least 1.1 s apart, so a window of 1 s never holds more than one of them.
  options.deathWindowSeconds = 1;
  HelperProcess helper(std::move(options));
  for (int death = 1; death <= 3; ++death) {
    EXPECT_EQ(helper.request({{"cmd", "status"}}).code, "crashed");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // Lets the next worker answer, so that a success shows the supervisor still starts one after
  // three deaths.
  script.rewrite({});
  EXPECT_TRUE(helper.request({{"cmd", "status"}}).ok);
  EXPECT_TRUE(helper.available());
}

TEST(StemServiceSupervisor, AnExceptionOnTheOutputReaderEndsTheRequestAsACrash) {
  struct Case {
    std::function<void()> thrower;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("the listener broke"); }, "the listener broke"},
      {[] { throw 42; }, "an exception of no known type"},
  };
  for (const Case& c : cases) {
    // The reply would come 5 s after the event, past the 1 s stall limit. A request that merely
    // lost its reader would end as a timeout, so the code "crashed" shows that the exception
    // itself ended it.
    FakeScript script(json{{"steps", {step({R"({"event":"progress","id":{id},"progress":0.1})", {{"sleepMs", 5000}},
                                        R"({"id":{id},"ok":true})"})}}});
    RecordingLog log;
    HelperProcess helper(fakeOptions(script, log));
    const HelperProcess::EventCallback onEvent = [&](const json&) { c.thrower(); };
    const HelperProcess::Reply reply = helper.request({{"cmd", "process"}}, &onEvent);
    EXPECT_EQ(reply.code, "crashed");
    EXPECT_EQ(withoutStart(log), (std::vector<std::string>{"[tso-stems supervisor] the output reader stopped: " + c.text,
                                                           std::string("[tso-stems supervisor] crashed: ") + kCrashed}));
    EXPECT_FALSE(helper.running());
  }
}

TEST(StemServiceSupervisor, ShutdownStopsNothingBeforeAStartAndWaitsForAnExitingWorker) {
  RecordingLog log;
  {
    HelperProcess::Options options;
    options.program = workerProgram();
    HelperProcess never(std::move(options));
    never.shutdown(2000);
    EXPECT_FALSE(never.running());
  }
  HelperProcess::Options options;
  options.program = workerProgram();
  options.arguments = {"--log-level", "WARNING"};
  options.log = log.callback();
  HelperProcess helper(std::move(options));
  const HelperProcess::Reply status = helper.request({{"cmd", "status"}});
  ASSERT_TRUE(status.ok) << status.message;
  EXPECT_EQ(status.result["queued"], 0);
  EXPECT_TRUE(helper.running());
  const Clock::time_point start = Clock::now();
  helper.shutdown(2000);
  // Just below the grace of 2000 ms: the worker left by itself and was not killed at the end of
  // the grace.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_FALSE(helper.running());
  // The next request starts a new worker.
  EXPECT_TRUE(helper.request({{"cmd", "status"}}).ok);
  EXPECT_EQ(log.count("[tso-stems supervisor] started "), 2u);
}

TEST(StemServiceSupervisor, AWorkerThatIgnoresTheShutdownIsKilledAfterTheGrace) {
  FakeScript script(json{{"steps", {step({R"({"id":{id},"ok":true})"}, "hang")}}});
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  ASSERT_TRUE(helper.request({{"cmd", "status"}}).ok);
  const Clock::time_point start = Clock::now();
  helper.shutdown(500);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_FALSE(helper.running());
}

// A process the worker left behind that writes to the output it inherited, as fast as it can, for
// as long as that output is there. The test ends it itself when the supervisor never lets go.
class LeftWriter {
 public:
  explicit LeftWriter(const FakeScript& script) : pidFile_(script.gate("grandchild.pid")) {}
  // Runs on an early return from a failed assertion too, so that no writer outlives its test.
  ~LeftWriter() { end(); }
  // The text "[]" is valid JSON but no object, a kind of line the supervisor ignores. The pid file
  // is the one the constructor looks up through gate.
  static json item() { return {{"grandchild", "[]"}, {"pidFile", "@gates/grandchild.pid"}}; }
  void end() const {
    pid_t pid = 0;
    // pid stays 0 when the file is missing or unreadable. The check matters because kill with 0 or
    // a negative number would signal whole groups of processes.
    if (std::ifstream(pidFile_) >> pid && pid > 0) ::kill(pid, SIGKILL);
  }
  // Waits for the supervisor's call; one that has not returned in 20 s waits for the writer's end,
  // which the test then brings about, and counts as hung.
  template <typename Result>
  Result await(std::future<Result>& call) const {
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the supervisor waited for the left writer's output to end";
      // Ending the writer closes the last hold on the output, so the get below returns instead of
      // hanging the test run.
      end();
    }
    return call.get();
  }

 private:
  fs::path pidFile_;
};

TEST(StemServiceSupervisor, AProcessTheWorkerLeftWritingToItsOutputHoldsNoShutdownForLongerThanTheGrace) {
  FakeScript script(json{{"steps", {step({LeftWriter::item(), R"({"id":{id},"ok":true})"})}}});
  // Declared between the script and the supervisor, so it is destroyed after the supervisor has
  // let go and before the script.
  LeftWriter writer(script);
  RecordingLog log;
  HelperProcess helper(fakeOptions(script, log));
  ASSERT_TRUE(helper.request({{"cmd", "status"}}).ok);
  // The worker answers the shutdown and exits; what it left behind writes on.
  const Clock::time_point start = Clock::now();
  // On a thread of its own, because a shutdown that waits for the writer would never return and
  // could not be timed.
  std::future<void> shutdown = std::async(std::launch::async, [&] { helper.shutdown(500); });
  writer.await(shutdown);
  // The grace (500 ms), not the writer's end: the bound only tells a return from a hang.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(helper.running());
  EXPECT_TRUE(helper.available());
}

TEST(StemServiceSupervisor, AWorkerThatExitsDuringARequestLeavingAWriterBehindEndsItAsACrash) {
  FakeScript script(json{{"steps", {step({LeftWriter::item()}, "exit")}}});
  LeftWriter writer(script);
  RecordingLog log;
  HelperProcess::Options options = fakeOptions(script, log);
  // Raised far above the 10 s bound below, so that a timeout cannot pass for the noticed exit. The
  // writer keeps the output open, so its end cannot tell the supervisor that the worker is gone.
  options.stallBeforeProgressMs = 60000;
  options.stallAfterProgressMs = 60000;
  HelperProcess helper(std::move(options));
  const Clock::time_point start = Clock::now();
  std::future<HelperProcess::Reply> request =
      std::async(std::launch::async, [&] { return helper.request({{"cmd", "process"}}); });
  const HelperProcess::Reply reply = writer.await(request);
  EXPECT_EQ(reply.code, "crashed");
  EXPECT_EQ(reply.message, kCrashed);
  // The grace after the worker's exit, far from the stall limits.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(helper.running());
}

TEST(StemServiceSupervisor, TheOwnersStopEndsARequestTheWorkerDoesNotAnswerWithinTheGrace) {
  // The worker never answers the process request, and the stall limits lie far beyond the grace.
  FakeScript script(json{{"steps", {step({})}}});
  RecordingLog log;
  HelperProcess::Options options = fakeOptions(script, log);
  options.stallBeforeProgressMs = 60000;
  options.stallAfterProgressMs = 60000;
  const auto stopping = std::make_shared<std::atomic<bool>>(false);
  options.stopping = stopping;
  HelperProcess helper(std::move(options));
  std::atomic<bool> cancelled{false};
  std::thread owner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The cancel comes first, so its line is still sent; the stop then limits the wait for an
    // answer to the grace.
    cancelled = true;
    stopping->store(true);
  });
  const Clock::time_point start = Clock::now();
  const HelperProcess::Reply reply = helper.request({{"cmd", "process"}}, nullptr, &cancelled);
  const auto took = Clock::now() - start;
  owner.join();
  EXPECT_EQ(reply.code, "CANCELLED");
  EXPECT_EQ(reply.message, "Cancelled");
  // The grace (500 ms) after the stop, not a stall limit.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(helper.running());
  // Ending the worker on the owner's stop is no death: the supervisor stays available and logs
  // neither a timeout nor a crash.
  EXPECT_TRUE(helper.available());
  EXPECT_EQ(log.count("[tso-stems supervisor] timeout"), 0u);
  EXPECT_EQ(log.count("[tso-stems supervisor] crashed"), 0u);
  // Later requests start nothing.
  EXPECT_EQ(helper.request({{"cmd", "status"}}).code, "CANCELLED");
  EXPECT_EQ(log.count("[tso-stems supervisor] started "), 1u);
  EXPECT_EQ(script.received(), (std::vector<std::string>{R"({"cmd":"hello","id":1})", R"({"cmd":"process","id":2})",
                                                         R"({"cmd":"cancel","id":3,"target":2})"}));
}

TEST(StemServiceSupervisor, AWorkerGoneBetweenRequestsIsReplacedWithoutADeath) {
  RecordingLog log;
  HelperProcess::Options options;
  options.program = workerProgram();
  options.arguments = {"--log-level", "WARNING"};
  // One counted death would be enough to make the worker unavailable, so available() below proves
  // that this one was not counted.
  options.maxDeaths = 1;
  options.log = log.callback();
  HelperProcess helper(std::move(options));
  ASSERT_TRUE(helper.request({{"cmd", "status"}}).ok);
  const std::string start = "[tso-stems supervisor] started " + workerProgram().string() + ", ";
  ::kill(json::parse(log.lines().at(0).substr(start.size()))["pid"].get<pid_t>(), SIGKILL);
  // The supervisor must have noticed the exit before the next request; otherwise the request could
  // meet the dying worker and end as a crash.
  ASSERT_TRUE(eventually([&] { return !helper.running(); }));
  EXPECT_TRUE(helper.request({{"cmd", "status"}}).ok);
  EXPECT_TRUE(helper.available());
  EXPECT_EQ(log.count("[tso-stems supervisor] started "), 2u);
  EXPECT_EQ(log.count("[tso-stems supervisor] crashed"), 0u);
}

TEST(StemServiceSupervisor, ARealWorkerKilledDuringASeparationIsACrash) {
  ModelsFolder models;
  RecordingLog log;
  HelperProcess::Options options;
  options.program = workerProgram();
  options.arguments = {"--log-level", "WARNING"};
  options.log = log.callback();
  HelperProcess helper(std::move(options));
  // Starts the worker, so that its process id stands in the log before the separation begins.
  ASSERT_TRUE(helper.request({{"cmd", "status"}}).ok);
  const std::string start = "[tso-stems supervisor] started " + workerProgram().string() + ", ";
  ASSERT_TRUE(log.lines().at(0).starts_with(start));
  const pid_t pid = json::parse(log.lines().at(0).substr(start.size()))["pid"].get<pid_t>();

  // 1375920 frames, 31.2 s at 44100 Hz, so that work is left when the kill comes.
  constexpr std::int64_t frames = 4 * 343980;
  // 32 bytes for each frame, 44029440 in all. The left channel fills the first 1375920 samples and
  // the right one the next 1375920.
  const auto segment = SharedSegment::create(frames * 8 * 4);
  const ToneSource tones(frames);
  std::copy(tones.left.begin(), tones.left.end(), segment->samples());
  std::copy(tones.right.begin(), tones.right.end(), segment->samples() + frames);
  // The first event shows that the worker is busy with the request, so the kill falls in the
  // middle of it.
  const HelperProcess::EventCallback killOnFirstEvent = [&](const json&) { ::kill(pid, SIGKILL); };
  const HelperProcess::Reply reply = helper.request(
      {{"cmd", "process"}, {"model", "demucs"}, {"path", (models.path() / "htdemucs.onnx").string()},
       {"device", "cpu"}, {"shm", {{"name", segment->name()}, {"size", segment->size()}, {"frames", frames}}}},
      &killOnFirstEvent);
  EXPECT_EQ(reply.code, "crashed");
  EXPECT_EQ(reply.message, kCrashed);
  EXPECT_TRUE(log.contains(std::string("[tso-stems supervisor] crashed: ") + kCrashed));
  EXPECT_FALSE(helper.running());
  EXPECT_TRUE(helper.available());
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
