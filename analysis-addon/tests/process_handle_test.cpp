// The add-on's side of the analysis program: its arguments and environment, the user id filter,
// the peer check against a client that is not the program, and the texts read out of results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "analysis-addon/process/process_handle.h"
#include "analysis-addon/results/result_text.h"
#include "analysis/ipc/exception.h"
#include "analysis/ipc/logger.h"
#include "platform/os/channels/named_channel.h"

namespace manager = tessaro::inference::manager;
namespace results = tessaro::inference::results;

// Compares the whole argument list in order, first with few options set and then with nearly all
// of them, so a new or moved argument has to be entered here.
TEST(AnalysisProcessHandle, ArgumentsAndEnvironment) {
  manager::WorkerOptions options;
  options.workerBinary = "/opt/Tessaro Analyzer";
  options.sessionId = "s1";
  // A negative time-out has to reach the command line unchanged.
  options.watchdogTimeoutMs = -5;
  const manager::ProcessHandle plain(options);
  EXPECT_EQ(plain.pipeName().rfind("tso-s1-", 0), 0u);
  // The prefix "tso-s1-" has 7 characters, which leaves 8 that differ from handle to handle, as
  // the next check shows.
  EXPECT_EQ(plain.pipeName().size(), 15u);
  EXPECT_NE(plain.pipeName(), manager::ProcessHandle(options).pipeName());
  EXPECT_EQ(plain.arguments(), (std::vector<std::string>{"--session=s1", "--pipe=" + plain.pipeName(),
                                                         "--watchdog-timeout=-5", "--lane-concurrency=1",
                                                         "--log-level=info"}));
  // Without a libraries folder there is no environment of its own to hand over.
  EXPECT_FALSE(plain.environment().has_value());

  options.modelsDir = "/models dir";
  // The quotes, the blanks and the é must vanish, while @ and | stay. The blank in the models
  // folder above stays as well, since each argument is a separate string and needs no quoting.
  options.userId = "user \"x\" é@site|1";
  options.computeDevice = "gpu";
  options.laneConcurrencyByModule = {{"key", 2}};
  options.librariesDir = "/libs";
  ::setenv("LD_LIBRARY_PATH", "/old", 1);
  const manager::ProcessHandle full(options);
  const auto arguments = full.arguments();
  // Skips the session, pipe, time-out and lane count, which the first list covered.
  EXPECT_EQ(std::vector<std::string>(arguments.begin() + 4, arguments.end()),
            (std::vector<std::string>{"--lane-concurrency-map=key:2", "--log-level=info", "--models=/models dir",
                                      "--user-id=userx@site|1", "--compute-device=gpu"}));
  const auto environment = full.environment();
  ASSERT_TRUE(environment.has_value());
  EXPECT_EQ(environment->back(), "LD_LIBRARY_PATH=/libs:/old");
  // The inherited entry must be replaced, not joined by a second one with the same name.
  EXPECT_EQ(std::count_if(environment->begin(), environment->end(),
                          [](const std::string& entry) { return entry.rfind("LD_LIBRARY_PATH=", 0) == 0; }),
            1);
  ::unsetenv("LD_LIBRARY_PATH");
  // With no earlier value there must be no trailing colon, because the loader takes an empty entry
  // for the current directory.
  EXPECT_EQ(manager::ProcessHandle(options).environment()->back(), "LD_LIBRARY_PATH=/libs");

  EXPECT_EQ(manager::sanitizeUserId(std::string(200, 'a')).size(), 128u);
  // Nothing is left once the quotes, the blanks and the ü are dropped.
  EXPECT_EQ(manager::sanitizeUserId(" \"ü\" "), "");
  EXPECT_EQ(manager::describePeerProcess(::getpid()).rfind("pid " + std::to_string(::getpid()) + " (/", 0), 0u);
}

// A connection from the wrong process must neither satisfy spawn nor cut its wait short; the log
// has to name that process.
TEST(AnalysisProcessHandle, AClientThatIsNotTheProgramIsDropped) {
  manager::WorkerOptions options;
  // A program that stays but never connects; this process connects instead.
  const std::string program = "/tmp/tso-silent-" + std::to_string(::getpid());
  {
    // The inner scope closes the script before it is run, as a file still open for writing can be
    // refused. exec puts sleep in the shell's place, so ending the child leaves no second process
    // behind.
    std::ofstream script(program);
    script << "#!/bin/sh\nexec sleep 10\n";
  }
  ::chmod(program.c_str(), 0700);
  options.workerBinary = program;
  options.sessionId = "peer" + std::to_string(::getpid());
  manager::ProcessHandle handle(options);
  const std::string log = "/tmp/tso-peer-" + std::to_string(::getpid()) + ".log";
  tessaro::inference::Logger::instance().openFile(log);
  // The pipe may not exist yet, so connecting is retried every 10 ms, about 1 s in all, which fits
  // into the 1500 ms spawn waits.
  std::thread intruder([&] {
    for (int i = 0; i < 100; ++i) {
      try {
        tessaro::platform::os::NamedChannel::connect(handle.pipeName());
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  try {
    handle.spawn(std::chrono::milliseconds(1500));
    ADD_FAILURE() << "connected";
  } catch (const tessaro::inference::ProcessError& error) {
    // The caller sees the ordinary time-out, as if nobody had connected.
    EXPECT_STREQ(error.what(), "Worker did not connect within timeout");
  }
  // Joined before the checks, since destroying a thread that is still joinable ends the whole test
  // program.
  intruder.join();
  EXPECT_FALSE(handle.isAlive());
  // The logger is shared by the process, so it is pointed elsewhere before the file is read and
  // removed.
  tessaro::inference::Logger::instance().openFile("/dev/null");
  std::ifstream file(log);
  const std::string lines{std::istreambuf_iterator<char>(file), {}};
  std::remove(log.c_str());
  std::remove(program.c_str());
  // The intruder is a thread of this test, so the logged peer carries the test's own pid.
  EXPECT_NE(lines.find("pid " + std::to_string(::getpid()) + " ("), std::string::npos) << lines;
  EXPECT_NE(lines.find("connected to the worker pipe instead of the worker (pid "), std::string::npos) << lines;
}

TEST(AnalysisResultText, CodesAndValues) {
  const std::pair<const char*, const char*> codes[] = {
      {"FILE_NOT_FOUND: File not found: /x", "FILE_NOT_FOUND"},
      {"audio load failed: CODEC_UNSUPPORTED: x", "CODEC_UNSUPPORTED"},
      {"audio load failed: something else", "DECODE_FAILED"},
      {"plain words", "ANALYSIS_FAILED"},
      {"AB: too short", "ANALYSIS_FAILED"},
      {"MODULE_NOT_FOUND:no space", "ANALYSIS_FAILED"},
      {"", "ANALYSIS_FAILED"},
  };
  for (const auto& [message, code] : codes) EXPECT_EQ(results::errorCodeFromMessage(message), code) << message;
  const std::string text = R"({"autoGain": 2, "viewsShm": "tsov-1-2", "viewsShmSize": 34, "audioViewLength": 2})";
  EXPECT_EQ(results::jsonStringValue(text, "viewsShm"), "tsov-1-2");
  EXPECT_EQ(results::jsonIntegerValue(text, "viewsShmSize"), 34u);
  // The value starts with a quote, not a digit, so it reads as 0.
  EXPECT_EQ(results::jsonIntegerValue(text, "viewsShm"), 0u);
  EXPECT_EQ(results::jsonIntegerValue(text, "missing"), 0u);
  // Name and size both parse and 34 is above 16, so it is the opening of a block nobody made that
  // fails.
  EXPECT_FALSE(results::openViewsSharedMemory(text).has_value());
}
