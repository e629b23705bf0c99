/*
 * Traces a message from the log call to where it ends up: the level test, then the callback or the
 * console, and the log file when that is switched on. Each destination formats the same parts in
 * its own way, so the expected texts are spelled out down to blanks and colour codes. Level,
 * callback, console switch and file path are global to the process; the fixtures put them back
 * after each test, and StemLogFile also gives each test a file of its own. The last tests drive
 * that file over its line limit.
 */
#include "stems/core/logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "stems/core/tests/log_capture.h"

namespace tessaro::core {
namespace {

using testing::LogCapture;

// Opens a terminal colour code: followed by "[32m" it switches to green, followed by "[0m" it
// switches back.
const std::string kEsc = "\x1b";

// Kept as two texts because the level decides which stream a line goes to.
struct ConsoleOutput {
  std::string out;
  std::string err;
};

// Runs the body with both standard streams redirected and returns what it wrote. Calls cannot be
// nested, since gtest allows one capture per stream at a time, and the body should not throw, as
// the captures are ended only after it.
template <typename Body>
ConsoleOutput captureConsole(Body body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  body();
  ConsoleOutput output;
  output.out = ::testing::internal::GetCapturedStdout();
  output.err = ::testing::internal::GetCapturedStderr();
  return output;
}

class StemLogger : public ::testing::Test {
 protected:
  // Restores the settings that every other test starts from.
  void TearDown() override {
    clearLogCallback();
    setConsoleLogging(true);
    setLogLevel(LogLevel::INFO);
    setFileLogging(false);
  }
};

TEST_F(StemLogger, TheLevelTestDropsMessagesBelowTheCurrentLevelWithoutEvaluatingThem) {
  LogCapture capture(LogLevel::INFO);
  int evaluated = 0;
  // Counts how often a log argument is evaluated. The macro has to test the level first, so the
  // two dropped calls leave it at 0 and the kept one makes it 1.
  auto part = [&] { return ++evaluated; };
  TSO_STEM_LOG(LogLevel::DEBUG, "dropped", part());
  TSO_STEM_LOG(LogLevel::TRACE, "dropped", part());
  TSO_STEM_LOG(LogLevel::INFO, "kept", part());
  setLogLevel(LogLevel::WARNING);
  TSO_STEM_LOG(LogLevel::INFO, "dropped");
  // A message exactly at the current level passes; only lower ones are dropped.
  TSO_STEM_LOG(LogLevel::WARNING, "at the level");
  // The named helpers apply the level test themselves, without the macro.
  logDebug("dropped");
  logError("error", 1);
  EXPECT_EQ(evaluated, 1);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u) << capture.dump();
  EXPECT_EQ(lines[0].level, "INFO");
  EXPECT_EQ(lines[0].text, "kept 1 ");
  EXPECT_EQ(lines[1].text, "at the level ");
  EXPECT_EQ(lines[2].level, "ERROR");
}

TEST_F(StemLogger, ConsoleLinesCarryTheLevelColourAndGoToTheirStream) {
  const auto output = captureConsole([] {
    log(LogLevel::INFO, "text", std::string("value"));
    log(LogLevel::WARNING, "careful");
    log(LogLevel::ERROR, "broken", std::string("value"), "pointer");
    log(LogLevel::CRITICAL, "worse");
    // A number outside the named levels is still printed, with the neutral label "[LOG]" and on
    // the error stream.
    log(static_cast<LogLevel>(7), "seven");
    log(LogLevel::DEBUG, "debug");  // log itself does not test the level
  });
  // Only std::string parts take the level's colour; literals and pointers stay plain. The blank
  // after each part follows the colour reset, so "value" ends as reset, blank, newline.
  EXPECT_EQ(output.out, kEsc + "[32m[INFO]" + kEsc + "[0m text " + kEsc + "[32mvalue" + kEsc + "[0m \n" +
                            kEsc + "[33m[WARNING]" + kEsc + "[0m careful \n" +
                            kEsc + "[34m[DEBUG]" + kEsc + "[0m debug \n");
  EXPECT_EQ(output.err, kEsc + "[31m[ERROR]" + kEsc + "[0m broken " + kEsc + "[31mvalue" + kEsc + "[0m pointer \n" +
                            kEsc + "[31m[CRITICAL]" + kEsc + "[0m worse \n" +
                            kEsc + "[37m[LOG]" + kEsc + "[0m seven \n");
}

TEST_F(StemLogger, RoutingBetweenCallbackConsoleAndUnmutedCalls) {
  struct Case {
    bool callback;
    bool console;
    bool unmuted;
    bool reachesCallback;
    bool reachesConsole;
  };
  // The callback wins over the console whenever one is set. The console switch silences log
  // altogether, callback included, while logUnmuted ignores the switch but keeps the same
  // preference.
  const Case cases[] = {
      {true, true, false, true, false},   // a callback takes over from the console
      {true, false, false, false, false}, // console off: log delivers nothing
      {true, false, true, true, false},   // logUnmuted still reaches the callback
      {false, false, false, false, false},
      {false, false, true, false, true},  // logUnmuted writes its console line anyway
      {false, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "callback " << c.callback << " console " << c.console << " unmuted "
                                      << c.unmuted);
    std::vector<std::string> received;
    if (c.callback) {
      // The callback refers to this round's vector, so the next round has to replace or clear it
      // before anything is logged.
      setLogCallback([&](const std::string&, const std::string& text) { received.push_back(text); });
    } else {
      clearLogCallback();
    }
    setConsoleLogging(c.console);
    const auto output = captureConsole([&] {
      if (c.unmuted) {
        logUnmuted(LogLevel::INFO, "message");
      } else {
        log(LogLevel::INFO, "message");
      }
    });
    // Exactly one delivery, so a message that reached the callback twice would fail too.
    EXPECT_EQ(received.size(), c.reachesCallback ? 1u : 0u);
    EXPECT_EQ(!output.out.empty(), c.reachesConsole);
    EXPECT_TRUE(output.err.empty());
  }
}

TEST_F(StemLogger, CallbackTextsOfEachKindOfPart) {
  LogCapture capture;
  const char* pointer = "pointer";
  // The largest 64-bit value, which would come out wrong if it passed through a signed or
  // floating-point type.
  log(LogLevel::INFO, "first", std::uint64_t{18446744073709551615ull}, "second");
  // Tiny values switch to scientific notation with five decimals, since six fixed decimals would
  // lose most of their digits; zero and ordinary values keep the fixed form.
  log(LogLevel::INFO, 0.00005, 0.0, 1234.5, -0.00005, std::nan(""));
  log(LogLevel::INFO, true, false, -42, 7u, pointer);
  log(LogLevel::INFO, std::string("keeps \x1b[1mbold\x1b[0m out"), "cut \x1b[1 here", "end");
  log(LogLevel::INFO, "took", std::fixed, std::setprecision(1), 12.25, "ms");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "first 18446744073709551615 second ");
  EXPECT_EQ(lines[1].text, "5.00000e-05 0.000000 1234.500000 -5.00000e-05 nan ");
  EXPECT_EQ(lines[2].text, "true false -42 7 pointer ");
  EXPECT_EQ(lines[3].text, "keeps bold out cut end ");  // an escape without a later "m" drops the rest of its part
  EXPECT_EQ(lines[4].text, "took   12.250000 ms ");       // manipulators render nothing, each keeps its blank
}

TEST_F(StemLogger, AStringValueKeepsItsEscapeSequenceOnTheConsole) {
  // The callback text loses its escape sequences, but on the console a caller's own formatting is
  // passed through unchanged.
  const auto output = captureConsole([] { log(LogLevel::INFO, std::string("a\x1b[1mb")); });
  EXPECT_NE(output.out.find("a\x1b[1mb"), std::string::npos);
}

TEST_F(StemLogger, ACallbackThatThrowsLeavesTheCallAndReleasesTheLock) {
  setLogCallback([](const std::string&, const std::string&) { throw std::runtime_error("callback failed"); });
  // The exception reaches the caller of log; it is not swallowed.
  EXPECT_THROW(log(LogLevel::INFO, "x"), std::runtime_error);
  clearLogCallback();  // would deadlock if the lock were still held
  EXPECT_FALSE(hasLogCallback());
}

// Sends the log to a file in a private folder for each test.
class StemLogFile : public StemLogger {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's files.
    folder_ = std::filesystem::temp_directory_path() / ("stems-log-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "log.txt").string();
    // Set before file logging is switched on, so no line can land in the default file.
    setLogFilePath(path_);
    setFileLogging(true);
  }
  // File logging stops before the path changes and the folder is deleted, so nothing is written to
  // the default path or into a folder being removed.
  void TearDown() override {
    setFileLogging(false);
    setLogFilePath("log.txt");
    StemLogger::TearDown();
    std::filesystem::remove_all(folder_);
  }
  // Reads through a second stream while the logger may still have the file open, so the tests rely
  // on each line being on disk when the log call returns.
  std::vector<std::string> readLines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(StemLogFile, FileLinesCarryTheLevelAndTimeWithoutColours) {
  setConsoleLogging(false);
  // The file uses the plain stream format, so 0.00005 is "5e-05" here and "5.00000e-05" in a
  // callback. A manipulator leaves a placeholder instead of an empty part.
  log(LogLevel::WARNING, "file", std::string("text"), 0.5, 0.00005, true, std::setprecision(1), 3);
  const auto lines = readLines();
  ASSERT_EQ(lines.size(), 1u);
  // "[WARNING 2024-01-31 12:34:56] file text 0.5 5e-05 true [non-streamable_type] 3 "
  ASSERT_GE(lines[0].size(), 30u);
  // Fixed positions let the test ignore the actual time: the prefix takes 9 characters and the
  // time 19, so the year's dash is at 13, the closing bracket at 28 and the text starts at 29.
  EXPECT_EQ(lines[0].substr(0, 9), "[WARNING ");
  EXPECT_EQ(lines[0][13], '-');
  EXPECT_EQ(lines[0][28], ']');
  EXPECT_EQ(lines[0].substr(29), " file text 0.5 5e-05 true [non-streamable_type] 3 ");
}

TEST_F(StemLogFile, The30000thLineRotatesToTheLast25000) {
  setConsoleLogging(false);
  // One line short of the limit, where nothing may have been cut yet.
  for (int i = 1; i <= 29999; ++i) appendToLogFile("line " + std::to_string(i));
  EXPECT_EQ(readLines().size(), 29999u);
  appendToLogFile("line 30000");
  auto lines = readLines();
  ASSERT_EQ(lines.size(), 25000u);
  // Of 30000 lines the last 25000 stay, so the oldest one left is 30000 - 25000 + 1 = 5001.
  EXPECT_EQ(lines.front(), "line 5001");
  EXPECT_EQ(lines.back(), "line 30000");
  // The count restarts at 25000: the next rotation comes 5000 lines later.
  for (int i = 30001; i <= 34999; ++i) appendToLogFile("line " + std::to_string(i));
  // 25000 kept plus 4999 new lines is again one short of the limit.
  EXPECT_EQ(readLines().size(), 29999u);
  appendToLogFile("line 35000");
  lines = readLines();
  ASSERT_EQ(lines.size(), 25000u);
  EXPECT_EQ(lines.front(), "line 10001");
}

TEST_F(StemLogFile, AFailedReopenReportsAndRotationIsTriedAgain) {
  for (int i = 1; i <= 29999; ++i) appendToLogFile("line " + std::to_string(i));
  // The open file moves away and a directory takes its name, so the rotation cannot reopen it.
  std::filesystem::rename(path_, path_ + ".moved");
  // A directory cannot be opened as a log file, so the reopening fails whatever the user's
  // permissions are.
  std::filesystem::create_directory(path_);
  const auto output = captureConsole([] { appendToLogFile("line 30000"); });
  // The logger reports its own trouble straight to the error stream, since the log file is what
  // failed.
  EXPECT_EQ(output.err, kEsc + "[31m[Logger ERROR] Failed to reopen log file for rotation: " + path_ + kEsc + "[0m\n");
  // Lines are lost while the path cannot be opened; once it can, the next line rotates.
  appendToLogFile("lost");
  std::filesystem::remove(path_);
  {
    // The inner block closes the stream, so the three old lines are on disk before the logger
    // opens the file.
    std::ofstream seed(path_);
    for (int i = 0; i < 3; ++i) seed << "old " << i << '\n';
  }
  appendToLogFile("after");
  const auto lines = readLines();
  // Three seeded lines plus "after"; with fewer than 25000 lines the rotation keeps them all, and
  // "lost" does not turn up later.
  ASSERT_EQ(lines.size(), 4u);  // the count stayed at 30000 or more: "after" rotated a short file
  EXPECT_EQ(lines.back(), "after");
}

}  // namespace
}  // namespace tessaro::core
