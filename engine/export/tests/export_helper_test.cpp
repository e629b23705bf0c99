/*
 * Runs ExportHelper against a fake helper program whose behaviour each test scripts through the
 * options text it is started with. Frames of JSON and float samples go out through send and come
 * back on the output thread into an Inbox, which the test reads from its own thread. Most tests
 * follow one order: start, send, close the input, wait for the output to end, then check the exit
 * code and the messages. The rest cover malformed frames, error output, and helpers that hang,
 * leave a child behind, exit early or never start, with time limits on how long ending them may
 * take.
 */
#include "engine/export/helper/export_helper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/export/helper/helper_options.h"
#include "engine/export/helper/long_strings_cut.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kFake = test_folders::tests() / "tso-test-export-helper";

struct Message {
  std::string json;
  std::vector<float> samples;
};

// What the output thread delivered, read from the test's thread.
class Inbox {
 public:
  // The handler keeps a pointer to this inbox and runs on the output thread, so the inbox must
  // outlive the helper. The tests declare it first, which destroys it last.
  ExportHelper::MessageHandler handler() {
    return [this](std::string json, std::vector<float> samples) {
      std::lock_guard lock(mutex_);
      messages_.push_back({std::move(json), std::move(samples)});
    };
  }
  // Returns a copy, so the caller can read it without the lock while more messages arrive.
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Takes no lock itself: messages() does, and locking this mutex twice on one thread would be
  // undefined.
  std::vector<std::string> jsons() const {
    std::vector<std::string> texts;
    for (const Message& message : messages()) texts.push_back(message.json);
    return texts;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// The fake looks for its script under the "script" key of the options text.
std::string scripted(const json& script) { return json{{"script", script}}.dump(); }

TEST(ExportHelper, GetsItsArgumentsAndTheOptionsTextExactly) {
  HelperOptions values;
  values.chunkMaps = "/maps with blanks";
  values.threads = 2;
  // The fake reads its script from the same text, so the engine's keys travel beside it.
  json options = json::parse(helperOptions(values));
  // With readInput false the fake does not wait for input, so its output can end although this
  // test never closes the input.
  options["script"] = {{"hello", true}, {"readInput", false}};
  const std::string text = options.dump();
  Inbox inbox;
  {
    ExportHelper helper(kFake, text, inbox.handler());
    ASSERT_TRUE(helper.waitForOutputEnd(Clock::now() + 10s));
    EXPECT_EQ(helper.exitCode(), 0);
  }
  const auto messages = inbox.messages();
  ASSERT_EQ(messages.size(), 1u);
  // The options must arrive as one argument, byte for byte, with the blanks in the path and the
  // quotes of the JSON intact.
  EXPECT_EQ(json::parse(messages[0].json)["arguments"],
            (std::vector<std::string>{"session", "--stdio", "--options", text}));
}

TEST(ExportHelper, FramesTravelBothWaysInOrder) {
  Inbox inbox;
  ExportHelper helper(kFake, scripted({{"exitCode", 7}}), inbox.handler());
  const Clock::time_point started = helper.lastMessageTime();
  // A frame with neither JSON nor samples is valid, and comes back as a message of its own.
  EXPECT_TRUE(helper.send("", {}));
  EXPECT_TRUE(helper.send("{\"n\":1}", {0.25f, -1.0f, 3.5f}));
  // 200000 floats are 800000 bytes, more than a pipe usually holds, so the frame has to cross in
  // several pieces and be joined again.
  std::vector<float> many(200000, 0.125f);
  EXPECT_TRUE(helper.send("{\"n\":2}", many));
  helper.closeInput();
  ASSERT_TRUE(helper.waitForOutputEnd(Clock::now() + 10s));
  EXPECT_EQ(helper.exitCode(), 7);
  // Sending after closeInput returns false instead of throwing.
  EXPECT_FALSE(helper.send("{}", {})) << "the input is closed";
  const auto messages = inbox.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].json, "");
  EXPECT_TRUE(messages[0].samples.empty());
  EXPECT_EQ(messages[1].json, "{\"n\":1}");
  EXPECT_EQ(messages[1].samples, (std::vector<float>{0.25f, -1.0f, 3.5f}));
  EXPECT_EQ(messages[2].samples, many);
  EXPECT_GT(helper.lastMessageTime(), started);
}

TEST(ExportHelper, MeetsWhatTheHelperSendsAsTheScriptSays) {
  struct Row {
    const char* name;
    json script;
    std::vector<std::string> delivered;
    std::string stderrTail;
    std::int32_t exitCode;
  };
  // Twelve lines are kept: of 13 written, the first drops out. They are joined by line breaks with
  // none at the end.
  std::string lines2to13;
  for (int i = 2; i <= 13; ++i) lines2to13 += (i > 2 ? "\n" : "") + ("stderr line " + std::to_string(i));
  // Lines kept cut to 16 KiB with an ellipsis, a character never split: 16381 bytes of "x", and 8190
  // two-byte characters.
  std::string cutLines = "stderr line 1\n" + std::string(kLongestHelperText - 3, 'x') + "\xE2\x80\xA6\n";
  // A cut line keeps 3 bytes for the ellipsis: 16384 - 3 = 16381. Two-byte characters fill 16380
  // of these, so 8190 are kept whole and the line ends at 16383 bytes, one under the limit.
  for (std::size_t i = 0; i < (kLongestHelperText - 3) / 2; ++i) cutLines += "\xC3\xA9";
  cutLines += "\xE2\x80\xA6";
  // A payload of 6 is not a whole number of 4-byte samples. After such a frame the reader cannot
  // tell where the next one starts, so "a" is delivered but neither "b" nor "c".
  const Row rows[] = {
      {"an empty frame", {{"send", {{{"json", ""}}}}}, {""}, "", 0},
      {"a payload of 6 ends the output there",
       {{"send", {{{"json", "a"}}, {{"json", "b"}, {"samples", {1.0, 2.0}}, {"payloadLength", 6}}, {{"json", "c"}}}}},
       {"a"}, "", 0},
      {"a huge claimed length ends the output at once",
       {{"send", {{{"json", "x"}, {"jsonLength", 4294967295u}}, {{"json", "c"}}}}}, {}, "", 0},
      {"13 error lines keep lines 2 to 13", {{"stderrLines", 13}}, {}, lines2to13, 0},
      {"an exit code", {{"stderrLines", 1}, {"exitCode", 42}}, {}, "stderr line 1", 42},
      {"error lines too long to show are kept cut",
       {{"stderrLines", 1},
        {"stderrRepeats", json::array({json::array({"x", 1 << 20}), json::array({"\xC3\xA9", 10000})})}},
       {},
       cutLines,
       0},
      // A line longer than any line that is read (4 MiB), however long, is dropped whole.
      {"an error line of 5 MiB is dropped",
       {{"stderrRepeats", json::array({json::array({"x", 5 << 20}), json::array({"after it", 1})})}},
       {},
       "after it",
       0},
  };
  for (const Row& row : rows) {
    Inbox inbox;
    ExportHelper helper(kFake, scripted(row.script), inbox.handler());
    helper.closeInput();
    ASSERT_TRUE(helper.waitForOutputEnd(Clock::now() + 10s)) << row.name;
    EXPECT_EQ(helper.exitCode(), row.exitCode) << row.name;
    EXPECT_EQ(inbox.jsons(), row.delivered) << row.name;
    // The error thread may still be taking the last lines once the helper has exited.
    for (auto until = Clock::now() + 5s; helper.stderrTail() != row.stderrTail && Clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    // Compared again after the polling, so a tail that never matched is reported with both texts.
    EXPECT_EQ(helper.stderrTail(), row.stderrTail) << row.name;
  }
}

TEST(ExportHelper, AClaimedLengthWaitsForItsBytesWithoutReservingThem) {
  Inbox inbox;
  // Claims 200 MiB and sends 3 bytes, then hangs with the output open. Unlike the claim of
  // 4294967295 above, this length is accepted, so the reader goes on waiting.
  ExportHelper helper(kFake, scripted({{"send", {{{"json", "abc"}, {"jsonLength", 200u << 20}}}},
                                       {"readInput", false}, {"afterInput", "hang"}}),
                      inbox.handler());
  EXPECT_FALSE(helper.waitForOutputEnd(Clock::now() + 300ms)) << "the claimed bytes may still come";
  const auto terminated = Clock::now();
  helper.terminate();
  EXPECT_TRUE(helper.waitForOutputEnd(Clock::now() + 1s));
  EXPECT_LT(Clock::now() - terminated, 1s);
  // The fake hangs and never exits by itself, so the code of 1 comes from the termination.
  EXPECT_EQ(helper.exitCode(), 1);
  // A frame whose bytes did not all arrive is dropped, not delivered in part.
  EXPECT_TRUE(inbox.jsons().empty());
}

TEST(ExportHelper, AHelperThatKeepsItsOutputOpenIsEndedFiveSecondsAfterItsInputClosed) {
  Inbox inbox;
  // Taken before the start, so the measured time covers the whole life of the helper, most of it
  // the destructor's wait.
  const Clock::time_point start = Clock::now();
  {
    ExportHelper helper(kFake, scripted({{"send", {{{"json", "working"}}}}, {"afterInput", "hang"}}),
                        inbox.handler());
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, ExportHelper::kOutputEndWait);
  EXPECT_LT(took, ExportHelper::kOutputEndWait + 2s);
  // What was sent before the hang still gets delivered, although the helper had to be ended.
  EXPECT_EQ(inbox.jsons(), std::vector<std::string>{"working"});
}

// The grandchild inherits the pipes, so they stay open after the helper itself has gone, and
// waiting for the end of the output alone would last as long as the grandchild does.
TEST(ExportHelper, AGrandchildHoldingThePipesDoesNotHoldTheDestructor) {
  for (const bool terminateFirst : {true, false}) {
    Inbox inbox;
    Clock::time_point ending;
    {
      ExportHelper helper(kFake, scripted({{"grandchild", 30}}), inbox.handler());
      // The first message carries the grandchild's process id. Waiting for it makes sure the
      // grandchild is running before the clock starts.
      for (auto until = Clock::now() + 5s; inbox.messages().empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
      }
      ending = Clock::now();
      // A cancelled render ends the helper first; a finished one closes the input and waits.
      if (terminateFirst) helper.terminate();
    }
    const auto took = Clock::now() - ending;
    if (terminateFirst) {
      EXPECT_LT(took, 1s);
    } else {
      EXPECT_LT(took, ExportHelper::kOutputEndWait + 1s);
    }
    const auto messages = inbox.messages();
    // Guards the index below, which needs the id to end the grandchild; it would otherwise outlive
    // the test.
    ASSERT_EQ(messages.size(), 1u);
    ::kill(json::parse(messages[0].json)["grandchild"].get<pid_t>(), SIGKILL);
  }
}

TEST(ExportHelper, ASendToAHelperThatHasGoneFails) {
  Inbox inbox;
  ExportHelper helper(kFake, scripted({{"readInput", false}, {"exitCode", 3}}), inbox.handler());
  // Asked right after the start with no wait before it, so the test relies on exitCode itself
  // waiting for the helper to exit.
  EXPECT_EQ(helper.exitCode(), 3);
  // Large enough that the pipe cannot take it all without a reader.
  EXPECT_FALSE(helper.send("{}", std::vector<float>(1 << 20, 1.0f)));
  EXPECT_TRUE(helper.waitForOutputEnd(Clock::now() + 10s));
}

TEST(ExportHelper, AProgramThatCannotStartIsReported) {
  try {
    // The constructor itself throws, so no helper object exists afterwards and the empty handler
    // is never called.
    ExportHelper helper("/nonexistent/tso-export-helper", "{}", {});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& error) {
    // Error 2 is ENOENT, no such file: the reason reaches the caller as text, together with the
    // path.
    EXPECT_STREQ(error.what(), "cannot start /nonexistent/tso-export-helper: error 2");
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host
