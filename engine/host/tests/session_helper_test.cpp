/*
 * Drives a real session against small shell scripts that stand in for the export helper and checks
 * what the application's event log receives. ScriptedHelper turns a JSON script into a runnable
 * program in its own folder; HelperFixture points a session at that program, loads an empty
 * project and posts renders, and the session relays the program's frames back as events. Declare
 * the ScriptedHelper before the HelperFixture: the session is then destroyed first, before the
 * folder it runs from is removed. A few tests skip the process and call the frame readers and the
 * statistics line directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/export/sinks/partial_path.h"
#include "engine/host/helper/helper_frame_reading.h"
#include "engine/host/tests/session_test_support.h"
#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/render/video_stats_line.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kFake = test_folders::tests() / "tso-test-export-helper";

// A scripted helper: a shell script that records its arguments (and, with `recordInput`, what it
// reads) and runs the fake helper with the script as its options.
class ScriptedHelper {
 public:
  ScriptedHelper(const json& script, bool recordInput = false) {
    // The process id keeps parallel test runs apart, and the counter keeps apart the helpers that
    // one run creates in its loops.
    folder_ = fs::temp_directory_path() / ("tso-session-helper-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter()++));
    fs::create_directories(folder_);
    std::string options = json{{"script", script}}.dump();
    std::string quoted;
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // quote closes the string, adds an escaped quote and opens it again: a'b becomes a'\''b.
    for (char c : options) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::ofstream out(program());
    // Writes one argument per line, so an argument holding a line break would read back as two.
    // The file comes into being when the script runs, which lets a test tell from an empty argv()
    // that the helper was not started.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder_ / "argv").string() << "'\n";
    if (recordInput) {
      // The pipeline ends with the fake helper, so its exit code is the script's. The first three
      // arguments pass through unchanged; the fourth, the session's own options, is recorded but
      // replaced by the script's options.
      out << "tee '" << (folder_ / "input").string() << "' | '" << kFake.string() << "' \"$1\" \"$2\" \"$3\" '"
          << quoted << "'\n";
    } else {
      // With exec the fake helper takes over the shell's process, so the process the session
      // started is the fake itself and its exit code arrives directly.
      out << "exec '" << kFake.string() << "' \"$1\" \"$2\" \"$3\" '" << quoted << "'\n";
    }
    // The file must be closed before it is run: closing writes out the buffered text, and Linux
    // refuses to execute a file that is still open for writing.
    out.close();
    // A new file from ofstream is not executable, so without this the session could not start it.
    fs::permissions(program(), fs::perms::owner_all);
  }
  ~ScriptedHelper() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path program() const { return folder_ / "helper.sh"; }
  fs::path folder() const { return folder_; }
  std::vector<std::string> argv() const {
    // If the script has not run there is no file, the stream fails to open and the result is empty
    // rather than an error.
    std::ifstream in(folder_ / "argv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The frames' JSON texts that the helper read.
  std::vector<std::string> input() const {
    std::ifstream in(folder_ / "input", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> texts;
    // Each frame is a header of two 32-bit lengths in the machine's byte order, then the JSON
    // text, then a payload. With lengths 20 and 0 the text starts 8 bytes in and the next frame 28
    // bytes on. The condition stops at a header that is not fully there.
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
      std::uint32_t lengths[2];
      std::memcpy(lengths, bytes.data() + at, 8);
      // substr shortens a text that runs past the end of the recording, so a cut-off last frame
      // shows up as text that does not parse.
      texts.push_back(bytes.substr(at + 8, lengths[0]));
      at += 8 + lengths[0] + lengths[1];
    }
    return texts;
  }

 private:
  // Shared by all helpers of the process, and a plain int, so helpers are to be created from one
  // thread.
  static int& counter() {
    static int value = 0;
    return value;
  }
  fs::path folder_;
};

// The message goes into the script as a string, not as an object. That is why cases with broken
// JSON can put their text under the same key without this function.
json frame(const json& message) { return {{"json", message.dump()}}; }

// A text's bytes as numbers, for a script that writes text which is not UTF-8.
json bytesOf(const std::string& text) {
  json bytes = json::array();
  // Where char is signed, a plain conversion would turn the byte 0xFF into -1 instead of 255.
  for (const char byte : text) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

// A session with a helper and an empty project already loaded, ready for render().
struct HelperFixture {
  std::unique_ptr<SessionFixture> fixture;
  std::size_t seen = 0;

  explicit HelperFixture(const fs::path& helper, const fs::path& videoAngleDirectory = {}) {
    SessionOptions options;
    options.exportHelper = helper;
    options.videoAngleDirectory = videoAngleDirectory;
    fixture = std::make_unique<SessionFixture>(std::move(options));
    // The first limit is the silence limit, which the results quote as "said nothing for 1 s"; a
    // test that waits past it has to be changed along with it. Both are set before the first
    // render can start a helper.
    fixture->session->setHelperLimits(std::chrono::seconds(1), std::chrono::milliseconds(300));
    fixture->session->post(kHello);
    // Posted before the project, yet the helper gets it after the project; the first test checks
    // that order.
    fixture->session->post(R"({"type":"stemsConfig","device":"cpu","hqPlayback":false})");
    fixture->session->post(json{{"type", "loadProject"},
                                {"epoch", 1},
                                {"rev", 1},
                                {"records", {{"upserts", json::array()}, {"removes", json::array()}}}}
                               .dump());
    // Returns once the project is applied, so the epoch 1 and rev 1 that render() sends name a
    // loaded project.
    fixture->log.waitUntil([](const json& event) { return event["type"] == "recordsApplied"; });
  }
  void render(const std::string& id, json extra = json::object()) {
    json message = {{"type", "render"}, {"id", id}, {"mode", "export"}, {"epoch", 1}, {"rev", 1}};
    // update() replaces whole top-level members, so extra can add a window or an output and can
    // also override the defaults above.
    message.update(extra);
    fixture->session->post(message.dump());
  }
  std::vector<json> untilResult(const std::string& id) {
    // Gives the events up to the result of this render, and the tests read the result with back().
    // The type is read with [] on a const event, which requires the key to exist, while value()
    // copes with events that have no id.
    return fixture->log.waitUntil(
        [&](const json& event) { return event["type"] == "renderResult" && event.value("id", "") == id; });
  }
};

const char* kRecordsRejected = R"({"type":"recordsRejected","reason":"badRecord","message":"record x is broken"})";

// Runs the helper with its input recorded, then checks both directions: the last two events are
// the helper's frames unchanged, and the recording shows what the session wrote to it.
TEST(SessionHelper, ThePrefaceAndTheArgumentsReachTheHelperAndItsFramesTheApplication) {
  ScriptedHelper helper({{"echo", false},
                         {"send",
                          {frame({{"type", "renderStarted"}, {"id", "r"}}),
                           frame({{"type", "renderResult"}, {"id", "r"}, {"status", "done"}})}}},
                        true);
  HelperFixture session(helper.program());
  session.render("r", {{"window", 4}});
  const auto events = session.untilResult("r");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], json({{"type", "renderStarted"}, {"id", "r"}}));
  EXPECT_EQ(events.back(), json({{"type", "renderResult"}, {"id", "r"}, {"status", "done"}}));
  // The render's slot is free again.
  session.fixture->session->stop({});
  // Both recordings are read after the stop, when the session sends nothing more.
  const auto argv = helper.argv();
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], "session");
  EXPECT_EQ(argv[1], "--stdio");
  EXPECT_EQ(argv[2], "--options");
  // This is the options text the session passed; the script recorded it before putting the fake's
  // options in its place.
  EXPECT_TRUE(json::parse(argv[3]).is_object());
  const auto input = helper.input();
  // The helper gets hello, the project, the stems settings and then the render, whatever order the
  // application posted the middle two in.
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(json::parse(input[0])["type"], "hello");
  // Compared as text, so the order of the keys counts. The fixture's dump sorts its keys, with
  // epoch before type, so this text was written anew by the session and not passed on.
  EXPECT_EQ(input[1], R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]}})");
  EXPECT_EQ(json::parse(input[2]), json({{"type", "stemsConfig"}, {"device", "cpu"}, {"hqPlayback", false}}));
  const auto render = json::parse(input[3]);
  EXPECT_EQ(render["type"], "render");
  EXPECT_EQ(render["id"], "r");
  // The window was posted with the render but is held back: the session does the counting of
  // unacknowledged blocks itself.
  EXPECT_FALSE(render.contains("window"));
}

// Runs one fresh helper and session per case and compares the whole result object, then makes sure
// that no second result follows.
TEST(SessionHelper, EveryEndOfAHelperRenderIsOneResultWithItsText) {
  struct Case {
    std::string name;
    json script;
    std::string status;
    // Without a value the result must have no "error" member at all, since whole objects are
    // compared.
    std::optional<std::string> error;
    bool cancel = false;
  };
  const std::string refused = "the export helper refused the project: ";
  const json started = frame({{"type", "renderStarted"}, {"id", "r"}});
  // 13 lines of 1 MiB: the last 12 reach the text, each cut to 16 KiB.
  json longLines = json::array();
  // Each entry is a piece of text and how often to repeat it, which keeps the script small
  // although the helper writes 13 MiB.
  for (int line = 0; line < 13; ++line) longLines.push_back(json::array({"x", 1 << 20}));
  std::string cutLines;
  for (int line = 0; line < 12; ++line) {
    // The ellipsis is three bytes in UTF-8 and counts towards the limit: 16381 times x plus 3
    // bytes make 16384. Line breaks between the lines are not counted.
    cutLines += (line > 0 ? "\n" : "") + std::string(HelperFrameReading::kLongestText - 3, 'x') + "\xE2\x80\xA6";
  }
  // A rejection is described by its message, else by its reason, else by the word "refused". An
  // unreadable frame does not end the render, as the result after it still counts. In the exit
  // cases renderStarted has been sent but no result, so the session makes up the failure from the
  // exit code and the tail of standard error; in "\xc3(" the broken lead byte becomes one U+FFFD
  // and the bracket stays.
  const std::vector<Case> cases = {
      {"records rejected with a message", {{"echo", false}, {"send", {{{"json", kRecordsRejected}}}}}, "failed",
       refused + "record x is broken"},
      {"rejected with a reason", {{"echo", false}, {"send", {frame({{"type", "recordsRejected"}, {"reason", "r1"}})}}},
       "failed", refused + "r1"},
      {"rejected with neither", {{"echo", false}, {"send", {frame({{"type", "recordsRejected"}})}}}, "failed",
       refused + "refused"},
      {"an error of no render", {{"echo", false}, {"send", {frame({{"type", "error"}, {"message", "no"}})}}},
       "failed", refused + "no"},
      {"a frame that does not parse is dropped",
       {{"echo", false},
        {"send", {{{"json", "{not json"}}, frame({{"type", "renderResult"}, {"id", "r"}, {"status", "done"}})}}},
       "done", std::nullopt},
      {"an exit before the end", {{"readInput", false}, {"stderrLines", 2}, {"exitCode", 3}, {"send", {started}}},
       "failed", "the export process exited (code 3) before the render ended: stderr line 1\nstderr line 2"},
      // The bytes that are not UTF-8 arrive as U+FFFD.
      {"standard error that is not UTF-8",
       {{"readInput", false}, {"stderrBytes", bytesOf("bad \xff\xfe bytes \xc3(")}, {"exitCode", 3},
        {"send", {started}}},
       "failed",
       "the export process exited (code 3) before the render ended: bad \xef\xbf\xbd\xef\xbf\xbd bytes "
       "\xef\xbf\xbd("},
      {"standard error too long to show",
       {{"readInput", false}, {"stderrRepeats", longLines}, {"exitCode", 3}, {"send", {started}}}, "failed",
       "the export process exited (code 3) before the render ended: " + cutLines},
      {"silence", {{"echo", false}, {"send", {started}}}, "failed", "the export process said nothing for 1 s"},
      {"a cancel not answered", {{"echo", false}, {"send", {started}}}, "cancelled", std::nullopt, true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ScriptedHelper helper(entry.script);
    HelperFixture session(helper.program());
    session.render("r");
    if (entry.cancel) {
      // Cancelling only after renderStarted makes sure the cancel meets a running helper, which
      // then leaves it unanswered; the session has to end the render on its own.
      session.fixture->log.waitUntil([](const json& event) { return event["type"] == "renderStarted"; });
      session.fixture->session->post(R"({"type":"cancel","id":"r"})");
    }
    const auto events = session.untilResult("r");
    ASSERT_FALSE(events.empty());
    json expected = {{"type", "renderResult"}, {"id", "r"}, {"status", entry.status}};
    if (entry.error) expected["error"] = *entry.error;
    EXPECT_EQ(events.back(), expected);
    // Gives a wrong second result time to arrive; one that came later than this would go
    // unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t results = 0;
    // waitFor(0) returns what has arrived so far, and each comparison adds 0 or 1.
    for (const auto& event : session.fixture->log.waitFor(0)) results += event["type"] == "renderResult";
    EXPECT_EQ(results, 1u);
  }
  // With a path that does not exist there is no process and no frame, yet the render still ends
  // with one failed result, whose text names the path.
  HelperFixture missing("/nonexistent/tso-export-helper");
  missing.render("r");
  EXPECT_EQ(missing.untilResult("r").back(),
            json({{"type", "renderResult"},
                  {"id", "r"},
                  {"status", "failed"},
                  {"error", "the export helper did not start: cannot start /nonexistent/tso-export-helper: error 2"}}));
}

// A helper's text need not be UTF-8 (it may carry file names and library messages): what the parser
// refuses, bytes that are not UTF-8 and escapes of lone surrogates, is read as U+FFFD, and the frame
// goes on in those words. The helper stays alive after its final frame, so a final frame that was
// dropped would leave the render without a result.
TEST(SessionHelper, AFrameWithTextThatCannotBeReadIsReadWithThatTextReplaced) {
  struct Case {
    std::string name;
    std::string text;
    json expected;
    // Adds an output to the render, because a failed result is then held until the helper and its
    // temporary file are gone, and the repaired text must survive that detour too.
    bool withOutput = false;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const json done = {{"type", "renderResult"}, {"id", "r"}, {"status", "done"}};
  // Takes the frame by value, so the shared done object stays as it is for the next case.
  const auto with = [](json frame, const char* key, const std::string& value) {
    frame[key] = value;
    return frame;
  };
  const std::vector<Case> cases = {
      {"bytes that are not UTF-8", R"({"type":"renderResult","id":"r","status":"done","path":"/m/)" "\xff\xfe" R"(.wav"})",
       with(done, "path", "/m/" + replacement + replacement + ".wav")},
      {"a lone surrogate in another member", R"({"type":"renderResult","id":"r","status":"done","note":"a\ud800b"})",
       with(done, "note", "a" + replacement + "b")},
      {"a lone second half, and a whole pair that stays",
       R"({"type":"renderResult","id":"r","status":"done","note":"\udc00\ud83c\udfb5\\ud800"})",
       with(done, "note", replacement + "\xF0\x9F\x8E\xB5\\ud800")},
      {"a character cut short in the failure of a render with output",
       R"({"type":"renderResult","id":"r","status":"failed","error":"disk )" "\xe4" R"("})",
       with({{"type", "renderResult"}, {"id", "r"}, {"status", "failed"}}, "error", "disk " + replacement), true},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Sent ahead of the result to show that frames in the middle of a render are repaired too; C0
    // AF is no valid sequence and gives two U+FFFD.
    const std::string progress = R"({"type":"renderProgress","id":"r","file":")" "\xc0\xaf" R"(x"})";
    // The texts travel as lists of numbers because dumping a JSON string that is not UTF-8 throws.
    ScriptedHelper helper(
        {{"echo", false}, {"send", {{{"jsonBytes", bytesOf(progress)}}, {{"jsonBytes", bytesOf(entry.text)}}}}});
    HelperFixture session(helper.program());
    json extra = json::object();
    // The output lies in the helper's folder, so whatever is left there goes away with it.
    if (entry.withOutput) extra["output"] = {{"path", (helper.folder() / "mix.wav").string()}, {"format", "wav"}};
    session.render("r", extra);
    const auto events = session.untilResult("r");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              json({{"type", "renderProgress"}, {"id", "r"}, {"file", replacement + replacement + "x"}}));
    EXPECT_EQ(events.back(), entry.expected);
    std::size_t results = 0;
    for (const auto& event : session.fixture->log.waitFor(0)) results += event["type"] == "renderResult";
    EXPECT_EQ(results, 1u);
  }
}

// Each ill-formed sequence is one U+FFFD, as far as it could begin a character, and a raw control
// character is read as if escaped; a string past the longest is cut; text that parses is read as it
// came, and a text that is no JSON even so is dropped.
TEST(SessionHelper, TheTextOfAHelperFrameIsReadWithEachUnreadablePartReplaced) {
  struct Case {
    const char* name;
    std::string note;  // the member's text as the helper wrote it
    std::optional<std::string> read;  // as the frame is read; none: dropped
    // Whether the reading also carries a repaired text. It is false when the text parsed as it
    // came, and it is not looked at for a dropped frame.
    bool replaced;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A string past the longest is cut to it, the ellipsis included, at a character's start.
  const std::size_t kLongest = HelperFrameReading::kLongestText;
  const std::string kEllipsis = "\xE2\x80\xA6";
  const auto repeated = [](const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  // Three bytes F0 9F 8E could begin a character and give one U+FFFD; in ED A0 80 no byte can
  // follow its predecessor, so there are three. With a limit of 16384, the bad bytes are cut to
  // 16381 and then replaced one by one, so the result is longer than the limit. For "ab" and
  // two-byte characters 16379 bytes remain, room for 8189 whole ones. 5000 escapes decode to 10000
  // bytes but take 30000 as written, so they are cut too, after 2730 escapes of 6 bytes.
  const Case cases[] = {
      {"well-formed text", "caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5", false},
      {"an encoded surrogate", "\xed\xa0\x80", r + r + r, true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r, true},
      {"an overlong form", "\xc0\xaf", r + r, true},
      {"a character cut short", "\xf0\x9f\x8e" "x\xe2\x82", r + "x" + r, true},
      {"a first half before another escape", R"(\ud800\u0041)", r + "A", true},
      {"a pair in capitals", R"(\uD800\uDC00)", "\xf0\x90\x80\x80", false},
      {"an escaped backslash before a u", R"(\\ud800)", R"(\ud800)", false},
      {"an escape cut short", R"(\ud80)", std::nullopt, false},
      {"a C string's NUL", std::string("disk\0full", 9), std::string("disk\0full", 9), true},
      {"a line break and a tab written as they are", "one\ntwo\tthree", "one\ntwo\tthree", true},
      {"a text no application could show", std::string(100000, 'x'),
       std::string(kLongest - 3, 'x') + kEllipsis, true},
      {"a long text of bytes that are not UTF-8", std::string(100000, '\xff'), repeated(r, kLongest - 3) + kEllipsis,
       true},
      {"a long text cut inside a character", "ab" + repeated("\xc3\xa9", 50000),
       "ab" + repeated("\xc3\xa9", (kLongest - 5) / 2) + kEllipsis, true},
      {"a long text cut inside an escape", "a" + repeated("\\u00e9", 5000),
       "a" + repeated("\xc3\xa9", (kLongest - 4) / 6) + kEllipsis, true},
  };
  for (const Case& entry : cases) {
    // The note goes between the quotes unescaped, so a case holds JSON source: a backslash in it
    // starts an escape, and the NUL and line breaks arrive raw.
    const std::string text = R"({"type":"renderResult","id":"r","status":"done","note":")" + entry.note + R"("})";
    const HelperFrameReading reading = readHelperFrame(text, "r");
    if (!entry.read) {
      EXPECT_EQ(reading.kind, HelperFrameReading::Kind::drop) << entry.name;
      continue;
    }
    // The frame is a result for the same id "r" that is passed in, so a readable one counts as the
    // final frame.
    ASSERT_EQ(reading.kind, HelperFrameReading::Kind::final) << entry.name;
    EXPECT_EQ(reading.frame["note"], *entry.read) << entry.name;
    EXPECT_EQ(reading.replacedText.has_value(), entry.replaced) << entry.name;
    if (reading.replacedText) {
      // The repaired text has to be valid JSON with the same content as the frame, so that either
      // can be used in place of the other.
      EXPECT_EQ(json::parse(*reading.replacedText), reading.frame) << entry.name;
    }
  }
}

// The scripted helper writes no audio, so the test puts the temporary file there itself and
// expects the session to remove it.
TEST(SessionHelper, AFailedResultOfARenderWithOutputComesAfterTheHelperAndItsTemporaryFileAreGone) {
  ScriptedHelper helper(
      {{"echo", false},
       {"send", {frame({{"type", "renderResult"}, {"id", "r"}, {"status", "failed"}, {"error", "disk"}})}}});
  const fs::path output = helper.folder() / "mix.wav";
  const fs::path partial = exporter::partialPath(output);
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // render starts.
  std::ofstream(partial) << "half a file";
  HelperFixture session(helper.program());
  session.render("r", {{"output", {{"path", output.string()}, {"format", "wav"}}}});
  const auto events = session.untilResult("r");
  EXPECT_EQ(events.back(), json({{"type", "renderResult"}, {"id", "r"}, {"status", "failed"}, {"error", "disk"}}));
  // Checked right after the result without any wait: a session that sent the result first and
  // cleaned up afterwards could fail here.
  EXPECT_FALSE(fs::exists(partial));
}

// With a window of 2, blocks 0 and 1 pass and block 2 waits. Acknowledging 0 lets block 2 through,
// acknowledging 1 lets block 3 through, and the result follows although 2 and 3 are still
// unacknowledged.
TEST(SessionHelper, BlocksPassUnderTheWindowAndWaitForAcknowledgementsWithoutSilenceFailures) {
  json send = json::array();
  for (int seq = 0; seq < 4; ++seq) send.push_back(frame({{"type", "renderBlock"}, {"id", "r"}, {"seq", seq}}));
  send.push_back(frame({{"type", "renderResult"}, {"id", "r"}, {"status", "done"}}));
  ScriptedHelper helper({{"echo", false}, {"send", send}});
  HelperFixture session(helper.program());
  session.render("r", {{"window", 2}});
  const auto blocksSeen = [&] {
    std::int64_t count = 0;
    for (const auto& event : session.fixture->log.waitFor(0)) count += event["type"] == "renderBlock";
    return count;
  };
  // Events without a seq read as -1, so they are not mistaken for a block.
  session.fixture->log.waitUntil([](const json& event) { return event.value("seq", -1) == 1; });
  // Longer than the silence limit: waiting for acknowledgements is no silence.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(blocksSeen(), 2);
  session.fixture->session->post(R"({"type":"renderAck","id":"r","seq":0})");
  session.fixture->log.waitUntil([](const json& event) { return event.value("seq", -1) == 2; });
  // One acknowledgement moves the window by one block; block 3 still has to wait.
  EXPECT_EQ(blocksSeen(), 3);
  session.fixture->session->post(R"({"type":"renderAck","id":"r","seq":1})");
  const auto events = session.untilResult("r");
  EXPECT_EQ(blocksSeen(), 4);
  EXPECT_EQ(events.back(), json({{"type", "renderResult"}, {"id", "r"}, {"status", "done"}}));
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing

namespace tessaro::audio_engine::host::testing {
namespace {

// Block 0 fills the window of 1, so the relay is waiting when the stop comes. The stop has to wake
// it, since no acknowledgement will follow.
TEST(SessionHelper, AStopWhileTheRelayWaitsForAnAcknowledgementEndsTheHelperWithoutAResult) {
  json send = json::array();
  for (int seq = 0; seq < 3; ++seq) send.push_back(frame({{"type", "renderBlock"}, {"id", "r"}, {"seq", seq}}));
  ScriptedHelper helper({{"echo", false}, {"send", send}});
  HelperFixture session(helper.program());
  session.render("r", {{"window", 1}});
  session.fixture->log.waitUntil([](const json& event) { return event.value("seq", -1) == 0; });
  session.fixture->session->stop({});
  for (const auto& event : session.fixture->log.waitFor(0)) {
    EXPECT_NE(event["type"], "renderResult");
    // Events without a seq read as 0 here and pass; block 1 or 2 would fail.
    EXPECT_LE(event.value("seq", 0), 0);
  }
}

// A video of one colour record, or of a background only JavaScript draws.
json mp4Output(const std::string& background) {
  // The parts refer to each other: the timeline names the settings by "a", and the settings and
  // the track share the record "m0", so a change to one needs the others changed too. The extra
  // pair of braces around settings, timeline and tracks makes each a list of one object.
  return {{"path", (fs::temp_directory_path() / "tso-helper-video.mp4").string()},
          {"format", "mp4"},
          {"video",
           {{"width", 64},
            {"height", 36},
            {"fps", 30},
            {"codec", "h264"},
            {"settings",
             {{{"key", "a"}, {"linkMixRecordKey", "m0"}, {"background", background}, {"color", "#204080"}}}},
            {"timeline", {{{"startBeat", 0}, {"settingsKey", "a"}}}},
            {"tracks", {{{"mixRecordKey", "m0"}, {"startBeat", 0}, {"artist", "Ann"}, {"title", "Tide"}}}},
            {"global", {{"fadeInSeconds", 0}, {"fadeOutSeconds", 0}, {"durationSeconds", 0}}},
            {"assets", json::object()}}}};
}

// The helper draws the video only with a GL folder, a video that parses and a background it can
// draw. The first three cases each lack one of these and the last has them all.
TEST(SessionHelper, AnMp4RenderGoesToTheHelperOnlyWhenItsVideoCanBeDrawnThere) {
  struct Case {
    std::string name;
    fs::path angleDirectory;
    json output;
    bool inHelper;
  };
  json unparsable = mp4Output("color");
  unparsable["video"]["fps"] = 10;
  const std::vector<Case> cases = {
      {"no GL folder", {}, mp4Output("color"), false},
      {"a background drawn in JavaScript", "/gl", mp4Output("animation"), false},
      {"a video that does not parse", "/gl", unparsable, false},
      {"a colour the helper draws", "/gl", mp4Output("color"), true},
  };
  int counter = 0;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The video registry is asked by id and not through the session, so an id used twice could
    // find the state of an earlier case.
    const std::string id = "helper-video-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    ScriptedHelper helper({{"echo", false},
                           {"send",
                            {frame({{"type", "renderStarted"}, {"id", id}}),
                             frame({{"type", "videoProgress"},
                                    {"id", id},
                                    {"framesDrawn", 60},
                                    {"blocksDone", 20},
                                    {"drawMs", 1500.0},
                                    {"ok", true}}),
                             frame({{"type", "renderResult"}, {"id", id}, {"status", "done"}})}}});
    HelperFixture session(helper.program(), entry.angleDirectory);
    session.render(id, {{"output", entry.output}});
    const json result = session.untilResult(id).back();
    session.fixture->session->stop({});
    // The arguments are recorded when the script runs, so an empty list means that the helper was
    // not started.
    EXPECT_EQ(!helper.argv().empty(), entry.inHelper);
    bool native = false;
    // No export is handed out in either case; the flag written through the last argument tells a
    // render in the helper from one in this process.
    EXPECT_EQ(video::takeExport(id, 0, nullptr, &native), nullptr);
    EXPECT_EQ(native, entry.inHelper);
    if (entry.inHelper) {
      EXPECT_EQ(result, json({{"type", "renderResult"}, {"id", id}, {"status", "done"}}));
      // The helper's final video statistics answer videoExportProgress.
      const std::optional<video::ExportProgress> progress = video::progressOf(id);
      ASSERT_TRUE(progress.has_value());
      EXPECT_EQ(progress->framesDrawn, 60);
      EXPECT_EQ(progress->blocksDone, 20);
      EXPECT_EQ(progress->drawMs, 1500.0);
      // The progress frame had no readbackMs, so it stays at zero.
      EXPECT_EQ(progress->readbackMs, 0.0);
    } else {
      // In this process, whose fixture has no video export factory.
      EXPECT_EQ(result["error"], "video exports are not available in this engine");
    }
  }
}

// Reads one complete frame and one with wrong types, without a session or a process. Whole numbers
// such as "composeMs":3 are accepted for the times.
TEST(SessionHelper, VideoProgressFramesReadWhatTheyHold) {
  const auto frameOf = [](const char* text) { return json::parse(text); };
  const HelperVideoProgress full = readHelperVideoProgress(frameOf(
      R"({"type":"videoProgress","id":"v","framesDrawn":60,"blocksDone":20,"drawMs":12.5,"composeMs":3,)"
      R"("readbackMs":4.25,"encodeMs":30,"planMs":1,"planWaitMs":0.5,"ok":true})"));
  EXPECT_EQ(full.id, "v");
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(full.statistics.framesDrawn, 60);
  EXPECT_EQ(full.statistics.blocksDone, 20);
  EXPECT_EQ(full.statistics.drawMs, 12.5);
  EXPECT_EQ(full.statistics.composeMs, 3.0);
  EXPECT_EQ(full.statistics.readbackMs, 4.25);
  EXPECT_EQ(full.statistics.encodeMs, 30.0);
  EXPECT_EQ(full.statistics.planMs, 1.0);
  EXPECT_EQ(full.statistics.planWaitMs, 0.5);
  // Absent or mistyped fields read as nothing; "ok" only as a boolean true.
  const HelperVideoProgress odd = readHelperVideoProgress(
      frameOf(R"({"type":"videoProgress","id":7,"framesDrawn":1e300,"blocksDone":"2","drawMs":null,"ok":1})"));
  // The number 7 is no text, 1e300 does not fit a frame count, "2" is a string and 1 is not a
  // boolean, so each falls back to its default instead of throwing.
  EXPECT_EQ(odd.id, "");
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.statistics.framesDrawn, 0);
  EXPECT_EQ(odd.statistics.blocksDone, 0);
  EXPECT_EQ(odd.statistics.drawMs, 0.0);
  // A frame that is not an object at all reads the same way.
  EXPECT_FALSE(readHelperVideoProgress(json::array()).ok);
}

// Times come in milliseconds and are shown in seconds with one decimal: 1250 gives 1.2 because the
// exact tie 1.25 goes to the even digit, 999 gives 1.0 and 40 gives 0.0.
TEST(SessionHelper, TheVideoStatisticsLine) {
  video::ExportProgress statistics;
  statistics.framesDrawn = 60;
  statistics.drawMs = 1250;
  statistics.composeMs = 40;
  statistics.readbackMs = 2049;
  statistics.encodeMs = 999;
  statistics.planMs = 0;
  statistics.planWaitMs = 12345.6;
  EXPECT_EQ(videoStatsLine("r1", statistics, "in the export helper", true),
            "native video r1: 60 frames, draw 1.2 s, compose 0.0 s, readback 2.0 s, encode 1.0 s, plan 0.0 s, "
            "waiting for the plan 12.3 s (in the export helper)");
  // The last argument adds ", failed" after the bracket when it is false; empty statistics print
  // as zeros.
  EXPECT_EQ(videoStatsLine("r1", {}, "in the engine, no worker", false),
            "native video r1: 0 frames, draw 0.0 s, compose 0.0 s, readback 0.0 s, encode 0.0 s, plan 0.0 s, "
            "waiting for the plan 0.0 s (in the engine, no worker), failed");
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
