/*
 * Runs the logger through whole scenarios and judges it by what ends up in its file, on the
 * console or on standard error. Almost every test hands a scenario to a separate process, which
 * points the logger at a new temporary file, writes lines, reads the file back and counts the
 * lines that contain a text. Warnings and errors written from ordinary threads are expected in the
 * file as soon as the call returns. Info lines and real-time posts get there later through the
 * logger's own thread, so tests poll for them unless they drain or flush themselves.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/realtime/audio_thread_priority.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro {
namespace {

// The logger is one object per process: each scenario runs in a fresh copy of this test program.
void isolated(const std::function<void()>& scenario) {
  // The threadsafe style starts the test program anew instead of only forking it. A plain fork
  // would carry over just the calling thread, and the scenario would lack the logger's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child process do not reach the parent by themselves, so they are
  // turned into exit status 1. An ASSERT that fails leaves only the scenario, and the status is
  // still computed after it. The empty pattern accepts whatever the child prints to standard
  // error.
  EXPECT_EXIT(
      {
        scenario();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Only the folder is made. The file does not exist yet, so a test that needs earlier contents
// writes them before it initializes the logger.
juce::File freshLogFile() {
  const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("tso-logger-test-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
  folder.createDirectory();
  return folder.getChildFile("fxrack.log");
}

// Empty lines at the end are removed, so that the final newline cannot change the sizes and last
// indexes the tests check.
juce::StringArray linesOf(const juce::File& file) {
  juce::StringArray lines;
  file.readLines(lines);
  while (!lines.isEmpty() && lines[lines.size() - 1].isEmpty()) lines.remove(lines.size() - 1);
  return lines;
}

// Counts lines, not occurrences, and matches any part of a line: "block 1" would also match "block
// 11". Numbered texts that could be confused therefore end in a semicolon.
int countContaining(const juce::StringArray& lines, const juce::String& text) {
  int count = 0;
  for (const juce::String& line : lines) count += line.contains(text) ? 1 : 0;
  return count;
}

// Waits for the logger thread's work; the condition is checked every 10 ms for up to 5 s.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, for a condition that came true during it.
  return condition();
}

// Without keepPrevious an existing file is replaced. Info is the lowest level any of these tests
// writes, so no line is filtered out by its level.
void initialize(const juce::File& file, std::uint64_t linesKept = 250, bool keepPrevious = false, bool console = false) {
  Logger::Initialize(file.getFullPathName().toStdString(), LogLevel::Info, linesKept, console, true, keepPrevious);
}

TEST(Logger, ShortFunctionNamesKeepTheQualifiedName) {
  // The parameter lists hold "::" too, so the name has to be found before the opening bracket. A
  // signature whose function has no "::" in its name comes back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"void __cdecl tessaro::Logger::Initialize(const class std::basic_string<char> &,enum tessaro::LogLevel)",
       "tessaro::Logger::Initialize"},
      {"void tessaro::Logger::Initialize(const string&, tessaro::LogLevel, uint64_t, bool, bool, bool)",
       "tessaro::Logger::Initialize"},
      {"int Plugin::process(float**)", "Plugin::process"},
      {"void __cdecl resample(int)", "void __cdecl resample(int)"},
  };
  for (const auto& [signature, expected] : cases) EXPECT_EQ(shortFunctionName(signature), expected);
  // Level names are padded to five characters to keep the columns aligned; a value without a name
  // gives five spaces.
  EXPECT_STREQ(logLevelName(LogLevel::Info), "INFO ");
  EXPECT_STREQ(logLevelName(static_cast<LogLevel>(9)), "     ");
}

// The names of this process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  // Each thread has a folder here whose "comm" file holds its name. The kernel cuts names to 15
  // characters, which "FxrackLogger" fits. A thread that ends during the walk leaves nothing to
  // read and is skipped.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(Logger, ItsThreadRunsFromLoadBeforeAnyCall) {
  isolated([] {
    // Nothing in this program has called the logger: its thread was started while the program loaded.
    EXPECT_TRUE(eventually([] {
      // The names are read again on each try, since the thread may not have taken its name at the
      // first.
      const std::vector<std::string> names = threadNames();
      return std::find(names.begin(), names.end(), "FxrackLogger") != names.end();
    }));
  });
}

TEST(Logger, LinesBeforeInitializeAreDropped) {
  isolated([] {
    EXPECT_TRUE(Logger::IsEnabled(LogLevel::Info));
    // A warning is used because it would be written at once: if it is missing from the file, it
    // was dropped and is not merely waiting for a flush.
    Logger::instance().Write(LogLevel::Warn, "Test::early", "too early");
    const juce::File file = freshLogFile();
    initialize(file);
    Logger::instance().Write(LogLevel::Warn, "Test::late", "in time");
    const juce::StringArray lines = linesOf(file);
    EXPECT_EQ(countContaining(lines, "too early"), 0);
    EXPECT_EQ(countContaining(lines, "in time"), 1);
  });
}

TEST(Logger, InitializeReplacesThePreviousFileAndLogsItsStart) {
  isolated([] {
    const juce::File file = freshLogFile();
    file.replaceWithText("an old line\n");
    initialize(file);
    Logger::instance().Write(LogLevel::Warn, "Test::body", "flushed now");
    const juce::StringArray lines = linesOf(file);
    // The three lines are the start line, the note on the removed file and the warning. The first
    // two are Info lines, and the warning's flush takes them along, so nothing has to be polled.
    ASSERT_EQ(lines.size(), 3) << lines.joinIntoString("\n");
    const std::regex start(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO \] \[main\] \[tessaro::Logger::Initialize\] processId: \d+, threadId: \d+$)");
    EXPECT_TRUE(std::regex_match(lines[0].toStdString(), start)) << lines[0];
    EXPECT_TRUE(lines[1].endsWith("] [INFO ] [main] [tessaro::Logger::Initialize] removed previous log file: " +
                                  file.getFullPathName()))
        << lines[1];
    EXPECT_TRUE(lines[2].endsWith("] [WARN ] [main] [Test::body] flushed now")) << lines[2];
    // Checked on the whole text, because splitting it into lines would hide a carriage return.
    EXPECT_EQ(file.loadFileAsString().indexOf("\r"), -1);
  });
}

TEST(Logger, OtherThreadsShowTheirDecimalId) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    juce::String id;
    std::thread other([&] {
      id = currentThreadIdText();
      Logger::instance().Write(LogLevel::Error, "Test::other", "from another thread");
    });
    // The join comes before any use of id, which the other thread sets. The line is an error, so
    // it is in the file by then.
    other.join();
    const juce::StringArray lines = linesOf(file);
    ASSERT_EQ(countContaining(lines, "from another thread"), 1);
    EXPECT_TRUE(id.containsOnly("0123456789"));
    EXPECT_EQ(countContaining(lines, "] [ERROR] [" + id + "] [Test::other] from another thread"), 1);
  });
}

TEST(Logger, InfoLinesReachTheFileWithThePeriodicFlush) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    Logger::instance().Write(LogLevel::Info, "Test::body", "routine line");
    // Nothing here forces a flush, so the line may arrive some time after Write has returned.
    EXPECT_TRUE(eventually([&] { return countContaining(linesOf(file), "routine line") == 1; }));
  });
}

TEST(Logger, KeepsThePreviousLinesAndRewritesAtLinesKeptPlusAHundred) {
  isolated([] {
    const juce::File file = freshLogFile();
    juce::String old;
    for (int i = 1; i <= 300; ++i) old << "old " << i << "\n";
    file.replaceWithText(old);
    initialize(file, 250, true);
    // With the last 250 old lines kept (51 to 300), the start line and 99 new ones bring the count
    // to 350, which is 250 plus 100, and the file is rewritten.
    for (int i = 1; i <= 99; ++i) Logger::instance().Write(LogLevel::Info, "Test::body", "new " + juce::String(i));
    ASSERT_TRUE(eventually([&] { return linesOf(file).size() == 249; })) << linesOf(file).size();
    const juce::StringArray lines = linesOf(file);
    // The 249 lines left are old 152 to 300 at indexes 0 to 148, the start line at 149 and new 1
    // to 99 at 150 to 248.
    EXPECT_EQ(lines[0], "old 152");
    EXPECT_TRUE(lines[149].contains("processId: "));
    EXPECT_TRUE(lines[248].endsWith("new 99"));
  });
}

// A previous file in a form JUCE would keep as given (an overlong character) is not read into the kept
// lines: it stays on disk as it was, with the new lines after it, and is not rewritten from them.
TEST(Logger, APreviousFileThatIsNotUtf8IsNotKept) {
  isolated([] {
    const juce::File file = freshLogFile();
    std::string old;
    for (int i = 1; i <= 300; ++i) old += "old " + std::to_string(i) + (i == 5 ? " \xC1\x87" : "") + "\n";
    ASSERT_TRUE(file.replaceWithData(old.data(), old.size()));
    initialize(file, 250, true);
    for (int i = 1; i <= 99; ++i) Logger::instance().Write(LogLevel::Info, "Test::body", "new " + juce::String(i));
    // Read without JUCE, so that the odd bytes are compared exactly as they stand on disk.
    const auto lines = [&] {
      std::ifstream in(file.getFullPathName().toStdString());
      std::vector<std::string> read;
      for (std::string line; std::getline(in, line);) read.push_back(line);
      return read;
    };
    // Kept lines would have had the file rewritten to 249 by now, as for a text file (above).
    ASSERT_TRUE(eventually([&] { return lines().size() == 400; })) << lines().size();
    EXPECT_EQ(lines()[4], "old 5 \xC1\x87");
    EXPECT_TRUE(lines()[399].ends_with("new 99"));
  });
}

TEST(Logger, AZeroLinesKeptNeverTrims) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file, 0);
    for (int i = 0; i < 400; ++i) Logger::instance().Write(LogLevel::Info, "Test::body", "line " + juce::String(i));
    // 400 lines and the start line, well past the 350 at which a limit of 250 would have cut the
    // file.
    EXPECT_TRUE(eventually([&] { return linesOf(file).size() == 401; }));
  });
}

TEST(Logger, LinesWithoutAFileAreCappedAndTheConsoleGetsThemAll) {
  isolated([] {
    ::testing::internal::CaptureStdout();
    Logger::Initialize("", LogLevel::Info, 250, true, true, false);
    for (int i = 0; i < 3000; ++i) Logger::instance().Write(LogLevel::Info, "Test::body", "unfiled " + juce::String(i));
    // Taken straight after the loop with no wait, so each line must be on the console by the time
    // Write returns.
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("[Test::body] unfiled 0\n"), std::string::npos);
    EXPECT_NE(console.find("[Test::body] unfiled 2999\n"), std::string::npos);
    // Only the newest lines waited for a file.
    const juce::File file = freshLogFile();
    initialize(file);
    // Being a warning, this line also brings the waiting ones into the file at once. Its text does
    // not contain "unfiled" and so leaves the count below alone.
    Logger::instance().Write(LogLevel::Warn, "Test::body", "filed");
    const juce::StringArray lines = linesOf(file);
    EXPECT_EQ(countContaining(lines, "unfiled"), int(Logger::kPendingLinesWithoutFile));
    // Numbers 2000 and 1999 lie on either side of the limit: of 3000 lines the newest 1000 are
    // kept, 2000 to 2999.
    EXPECT_EQ(countContaining(lines, "unfiled 2000"), 1);
    EXPECT_EQ(countContaining(lines, "unfiled 2999"), 1);
    EXPECT_EQ(countContaining(lines, "unfiled 1999"), 0);
  });
}

// With every slot waiting for a drain, a further post is dropped without a trace, and the slots take
// posts again once drained. The logger's thread is stopped so that no drain frees a slot in between.
TEST(Logger, APostThatFindsEverySlotTakenIsDroppedSilently) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    ASSERT_TRUE(Logger::instance().stopThread(5000));
    // One post more than there are slots: 0 to 31 take them all and 32 finds none. Each text is a
    // temporary that is gone before the drain, so a post has to hold its own copy.
    for (int i = 0; i < Logger::kRealtimeSlotCount + 1; ++i)
      Logger::WriteRealtime("Plugin::process", ("slow block " + std::to_string(i) + ";").c_str());
    Logger::instance().DrainRealtimeSlots();
    juce::StringArray lines = linesOf(file);
    // The start line is an Info line and is not counted. An exact count also shows that no warning
    // was added about the lost post.
    EXPECT_EQ(countContaining(lines, "] [WARN ] ["), Logger::kRealtimeSlotCount);
    for (int i = 0; i < Logger::kRealtimeSlotCount; ++i)
      EXPECT_EQ(countContaining(lines, "[Plugin::process] slow block " + juce::String(i) + ";"), 1) << i;
    EXPECT_EQ(countContaining(lines, "slow block 32;"), 0);
    Logger::WriteRealtime("Plugin::process", "after the drain");
    Logger::instance().DrainRealtimeSlots();
    lines = linesOf(file);
    EXPECT_EQ(countContaining(lines, "[Plugin::process] after the drain"), 1);
    EXPECT_EQ(countContaining(lines, "] [WARN ] ["), Logger::kRealtimeSlotCount + 1);
  });
}

// Slots freed by the logger's thread take the next posts: there is no cap on posts per second.
TEST(Logger, DrainedSlotsTakeTheNextPosts) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    for (int i = 0; i < 32; ++i)
      Logger::WriteRealtime("Plugin::process", ("first burst " + std::to_string(i) + ";").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The second burst may only start once the first is in the file. Posts sent while the slots
    // were still taken would be dropped, and the count of 8 would never be reached.
    ASSERT_TRUE(eventually([&] { return countContaining(linesOf(file), "first burst") == 32; }));
    for (int i = 0; i < 8; ++i)
      Logger::WriteRealtime("Plugin::process", ("second burst " + std::to_string(i) + ";").c_str());
    ASSERT_TRUE(eventually([&] { return countContaining(linesOf(file), "second burst") == 8; }))
        << countContaining(linesOf(file), "second burst");
    const juce::StringArray lines = linesOf(file);
    // 32 and 8, so none was lost and none written twice.
    EXPECT_EQ(countContaining(lines, "] [WARN ] ["), 40);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(countContaining(lines, "first burst " + juce::String(i) + ";"), 1) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(countContaining(lines, "second burst " + juce::String(i) + ";"), 1) << i;
  });
}

// The audio thread's side of the log: no allocation and no wait for a lock, whether a slot takes the
// post or every slot is taken.
TEST(Logger, ARealtimePostNeitherAllocatesNorWaitsForALock) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    // Built before the checker starts, since a string of this length allocates.
    const std::string text(300, 'x');
    tso::testing::RealtimeUsage usage;
    {
      tso::testing::RealtimeChecker checker;
      // 64 rounds of two posts make 128 for 32 slots, so posts far outnumber the slots unless the
      // logger's thread drains them meanwhile.
      for (int i = 0; i < 2 * Logger::kRealtimeSlotCount; ++i) {
        Logger::WriteRealtime("Plugin::process", text.c_str());
        Logger::WriteRealtime(LogLevel::Error, "Lane::run", text.c_str());
      }
      // The usage is taken before any expectation runs, as those may allocate themselves.
      usage = checker.stop();
    }
    EXPECT_EQ(usage, tso::testing::RealtimeUsage{});
    // At least, not exactly: slots drained during the loop take further posts, but the first 32
    // always find room.
    EXPECT_TRUE(eventually([&] { return countContaining(linesOf(file), "xxxx") >= Logger::kRealtimeSlotCount; }));
  });
}

TEST(Logger, RealtimeTextsAreCutToTheirSlots) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    const std::string text(300, 'x');
    const std::string function(100, 'f');
    Logger::WriteRealtime(function.c_str(), text.c_str());
    ASSERT_TRUE(eventually([&] { return countContaining(linesOf(file), "xxxx") == 1; }));
    juce::String line;
    for (const juce::String& candidate : linesOf(file))
      if (candidate.contains("xxxx")) line = candidate;
    // 100 letters are cut to 63 and 300 to 255. The bracket before the first run and the end of
    // the line after the second make both lengths exact.
    EXPECT_TRUE(line.endsWith("[" + juce::String(std::string(63, 'f')) + "] " + juce::String(std::string(255, 'x')))) << line;
  });
}

TEST(Logger, AnAudioThreadsLinesGoThroughTheRealtimeSlots) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    std::thread audio([] {
      // Must come before the write, as it is what makes the logger treat this thread as an audio
      // thread.
      joinProAudioThreadClass();
      Logger::instance().Write(LogLevel::Info, "Lane::run", "from the audio thread");
    });
    audio.join();
    ASSERT_TRUE(eventually([&] { return countContaining(linesOf(file), "from the audio thread") == 1; }));
    // The start line and the posted one, which shows that the post kept its Info level.
    EXPECT_EQ(countContaining(linesOf(file), "] [INFO ] ["), 2);
    EXPECT_EQ(countContaining(linesOf(file), "[Lane::run] from the audio thread"), 1);
  });
}

// A test plays a fake device on its own thread, which the callback marks real-time, and then reads
// the log: the drain it asks for must put each posted line in the file, whichever thread drains.
TEST(Logger, ADrainOnAThreadMarkedRealtimeWritesEveryPostedLineOut) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    Logger::markCurrentThreadRealtime();
    for (int i = 0; i < 20; ++i) {
      const std::string text = "posted line " + std::to_string(i) + ";";
      Logger::WriteRealtime(LogLevel::Info, "Playback::callback", text.c_str());
      Logger::instance().DrainRealtimeSlots();
      // The drained line is an Info line, so it needs this flush to be in the file for the check
      // that follows without polling.
      Logger::instance().Flush(false);
      EXPECT_EQ(countContaining(linesOf(file), juce::String(text)), 1) << text;
    }
  });
}

TEST(Logger, FailedChecksAreCountedAndLoggedAtErrorOnEveryThread) {
  isolated([] {
    const juce::File file = freshLogFile();
    initialize(file);
    // A check returns its condition; one that holds is neither counted nor logged.
    EXPECT_TRUE(fxrackCheck(true, "never written"));
    EXPECT_FALSE(fxrackCheck(false, juce::String("Sending audio to the playback device while paused!")));
    std::thread audio([] {
      joinProAudioThreadClass();
      EXPECT_FALSE(fxrackCheck(false, "outputIndex < outputPosition"));
      // Posted last on this thread, so the test waits for this line before it reads the others.
      Logger::WriteRealtime(LogLevel::Info, "Playback::audioDeviceIOCallbackWithContext", "Waiting for processing lock");
    });
    audio.join();
    // Starts from zero because the process is new, and counts the failures of both threads.
    EXPECT_EQ(failedCheckCount(), 2);
    ASSERT_TRUE(eventually([&] { return countContaining(linesOf(file), "Waiting for processing lock") == 1; }));
    const juce::StringArray lines = linesOf(file);
    EXPECT_EQ(countContaining(lines, "[ERROR] [main] [tessaro::fxrackCheck] Sending audio to the playback device while paused!"), 1);
    // The line must not carry the main thread's name, although it was not the audio thread that
    // wrote it to the file.
    EXPECT_EQ(countContaining(lines, "[ERROR] [main] [tessaro::fxrackCheck] outputIndex < outputPosition"), 0);
    EXPECT_EQ(countContaining(lines, "[ERROR] ["), 2);
    EXPECT_EQ(countContaining(lines, "[tessaro::fxrackCheck] outputIndex < outputPosition"), 1);
    EXPECT_EQ(countContaining(lines, "[INFO ] [main] [Playback::audioDeviceIOCallbackWithContext] Waiting"), 0);
    // The start line and the audio thread's own post.
    EXPECT_EQ(countContaining(lines, "[INFO ] [") , 2);
    EXPECT_EQ(countContaining(lines, "never written"), 0);
  });
}

TEST(Logger, AnUnwritableFileIsReportedAtOnceAndThenAtMostEveryFifteenSeconds) {
  isolated([] {
    ::testing::internal::CaptureStderr();
    // No folder can be made under /proc, whatever rights the tests run with, so opening fails each
    // time.
    Logger::Initialize("/proc/forbidden/fxrack.log", LogLevel::Info, 250, false, true, false);
    Logger::instance().Write(LogLevel::Warn, "Test::body", "first");
    // A second failure well within the fifteen seconds, which must not be reported again.
    Logger::instance().Write(LogLevel::Warn, "Test::body", "second");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string report = "[] Error opening log file \"/proc/forbidden/fxrack.log\" (1 occurrences)";
    EXPECT_NE(errors.find(report), std::string::npos) << errors;
    // Searches on from just past the first report. Were there no first one, the search would start
    // at 0 and find nothing either, which is why the check above is needed too.
    EXPECT_EQ(errors.find("Error opening", errors.find("Error opening") + 1), std::string::npos) << errors;
  });
}

}  // namespace
}  // namespace tessaro
