/*
 * Runs real programs, mostly /bin/sh scripts, through core::ChildProcess and checks the lines,
 * exit codes and errors that come back. shell() builds the argument list and linesOf() reads one
 * stream to its end, which blocks until the writers have closed it. Where a test must read two
 * streams, or write while reading, it gives one side a thread and joins it before looking at the
 * result. Children that would run long are killed within the test, so that a wait cannot hang on
 * them.
 */
#include "engine/core/system/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace core = tessaro::audio_engine::core;
namespace platform = tessaro::platform;
namespace fs = std::filesystem;
using Stream = core::ChildProcess::Stream;

namespace {

std::vector<std::string> shell(const std::string& script, std::vector<std::string> extra = {}) {
  // The shell takes the argument after the script as $0; without "sh" there, the first extra
  // argument would be missing from "$@".
  std::vector<std::string> arguments = {"-c", script, "sh"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

std::vector<std::string> linesOf(core::ChildProcess& child, Stream stream, std::size_t cap = core::ChildProcess::kMaxLineBytes) {
  std::vector<std::string> lines;
  child.readLines(stream, [&](std::string line) { lines.push_back(std::move(line)); }, cap);
  return lines;
}

TEST(ChildProcess, ExitCodesAreReported) {
  for (int code : {0, 1, 7, 255}) {
    core::ChildProcess child("/bin/sh", shell("exit " + std::to_string(code)));
    // The code stays at its initial -1 until a wait has recorded one.
    EXPECT_EQ(child.exitCode(), -1);
    EXPECT_EQ(child.wait(), code);
    // A second wait must return the recorded code, since an ended child can be reaped just once.
    EXPECT_EQ(child.wait(), code);
    EXPECT_EQ(child.exitCode(), code);
  }
}

TEST(ChildProcess, LinesAreSplitOnLineFeedsWithoutEmptyOrUnterminatedOnes) {
  // The empty line and the unterminated "three" are expected to vanish, and "one" to lose its
  // carriage return.
  core::ChildProcess child("/bin/sh", shell("printf 'one\\r\\ntwo\\n\\nthree'; printf 'e1\\ne2\\n' >&2"));
  std::vector<std::string> errors;
  std::thread errorReader([&] { errors = linesOf(child, Stream::err); });
  EXPECT_EQ(linesOf(child, Stream::out), (std::vector<std::string>{"one", "two"}));
  // The join must come before errors is read, because the thread writes to it.
  errorReader.join();
  EXPECT_EQ(errors, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, LongLinesArriveWholeUpToTheCap) {
  core::ChildProcess child("/bin/sh", shell("head -c 10000 /dev/zero | tr '\\0' a; echo; echo next"));
  const auto lines = linesOf(child, Stream::out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(10000, 'a'));
  EXPECT_EQ(lines[1], "next");
  child.wait();

  // A line past the cap is dropped whole instead of growing without bound; reading goes on after it.
  core::ChildProcess runaway("/bin/sh", shell("echo first; head -c 200000 /dev/zero | tr '\\0' b; echo; echo after"));
  // Starts after the child does and catches this process's own log line; the child's standard
  // error goes to its pipe instead.
  testing::internal::CaptureStderr();
  // The cap of 50000 lies well below the 200000 bytes of the middle line, and the lines around it
  // must survive.
  EXPECT_EQ(linesOf(runaway, Stream::out, 50000), (std::vector<std::string>{"first", "after"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio-engine] warning: dropped a line of more than 50000 bytes from sh\n");
  runaway.wait();
}

TEST(ChildProcess, WritesReachTheChildUntilTheInputIsClosed) {
  core::ChildProcess child("/bin/cat", {});
  EXPECT_TRUE(child.write("", 0));
  const std::string text = "hello\nworld\n";
  EXPECT_TRUE(child.write(text.data(), text.size()));
  // 3145728 bytes, far more than a pipe holds but under the default line cap of 4 MiB.
  std::string big(3 << 20, 'z');
  big.back() = '\n';
  // Needs its own thread: cat stops reading once its output pipe is full, so writing everything
  // before reading would block both sides.
  std::thread writer([&] {
    EXPECT_TRUE(child.write(big.data(), big.size()));
    // The end of input makes cat exit, which ends its output and lets linesOf return.
    child.closeInput();
    EXPECT_FALSE(child.write("x", 1));
  });
  const auto lines = linesOf(child, Stream::out);
  writer.join();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "world");
  // One less than was written, as the last byte is the line feed that readLines removes.
  EXPECT_EQ(lines[2].size(), big.size() - 1);
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, KillEndsTheChildWithExitCodeOne) {
  // The sleep is much longer than the 5 seconds allowed below, so a kill without effect shows up
  // as a failure.
  core::ChildProcess child("/bin/sleep", {"30"});
  const auto started = std::chrono::steady_clock::now();
  std::thread reader([&] { EXPECT_TRUE(linesOf(child, Stream::out).empty()); });  // a blocked read returns
  child.kill();
  EXPECT_EQ(child.wait(), 1);
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  child.kill();  // once ended, nothing happens
  EXPECT_EQ(child.wait(), 1);
  // A child that a signal ended by itself reports 128 + the signal.
  core::ChildProcess signalled("/bin/sh", shell("kill -TERM $$"));
  // SIGTERM is 15, so this is 143; a child ended through kill() reports 1 instead.
  EXPECT_EQ(signalled.wait(), 128 + SIGTERM);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  // Cases that quoting or splitting would damage: a space, a quote, an empty text, a trailing
  // backslash, a tab and two UTF-8 bytes.
  const std::vector<std::string> arguments = {"a b", "q\"uote", "", "back\\", "tab\there", "caf\xc3\xa9"};
  // The brackets keep the empty argument visible as "[]"; as a bare empty line it would be dropped
  // by readLines.
  core::ChildProcess child("/bin/sh", shell("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", arguments));
  std::vector<std::string> expected;
  for (const std::string& argument : arguments) expected.push_back("[" + argument + "]");
  EXPECT_EQ(linesOf(child, Stream::out), expected);
  child.wait();
}

TEST(ChildProcess, RunsInItsOwnFolderWithThisEnvironment) {
  // The process id keeps parallel runs of the test out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("tso-child-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path script = folder / "where.sh";
  // The temporary stream closes the file at the end of this statement; a script still open for
  // writing could fail to start.
  std::ofstream(script) << "#!/bin/sh\npwd\necho \"$TSO_CHILD_TEST\"\n";
  fs::permissions(script, fs::perms::owner_all);
  setenv("TSO_CHILD_TEST", "inherited", 1);
  const fs::path before = fs::current_path();
  // Makes the relative path differ from the script's own folder: the program must be found from
  // here although the child runs elsewhere.
  fs::current_path(fs::temp_directory_path());
  core::ChildProcess child(fs::relative(script), {});  // relative to this process's folder
  fs::current_path(before);
  // pwd may print the resolved path, so the expected folder is made canonical in case the
  // temporary directory is reached through a link.
  EXPECT_EQ(linesOf(child, Stream::out), (std::vector<std::string>{fs::canonical(folder).string(), "inherited"}));
  EXPECT_EQ(child.wait(), 0);
  fs::remove_all(folder);
}

TEST(ChildProcess, SigpipeIsAtItsDefaultInTheChild) {
  // An ignored signal stays ignored across exec, so the child would inherit this unless the start
  // resets it.
  std::signal(SIGPIPE, SIG_IGN);  // as Node does in the application's process
  core::ChildProcess child("/bin/sh", shell("yes | head -n 1"));
  std::vector<std::string> errors;
  std::thread errorReader([&] { errors = linesOf(child, Stream::err); });
  EXPECT_EQ(linesOf(child, Stream::out), std::vector<std::string>{"y"});
  errorReader.join();
  // With the signal ignored, yes would get a write error and complain on standard error; at the
  // default it dies silently when head leaves.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(child.wait(), 0);
  std::signal(SIGPIPE, SIG_DFL);
}

TEST(ChildProcess, StandardOutputHoldsAMegabyteWithoutAReader) {
  core::ChildProcess child("/bin/sh", shell("head -c 1000000 /dev/zero"));
  // Waits on another thread so that a child stuck on a full pipe fails the test after 10 seconds
  // rather than hanging it.
  auto ended = std::async(std::launch::async, [&] { return child.wait(); });
  const bool finished = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Without the kill, ended.get() would block for good on a stuck child.
  if (!finished) child.kill();
  EXPECT_TRUE(finished) << "the child blocked on a full pipe";
  EXPECT_EQ(ended.get(), finished ? 0 : 1);
  // The child has ended by now, yet what it wrote stays in the pipe until it is read.
  std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  std::size_t count = 0;
  while ((count = child.read(Stream::out, buffer.data(), buffer.size())) > 0) total += count;
  // Demands the full million only if the child finished; after a kill the comparison holds for any
  // total.
  EXPECT_EQ(total, finished ? 1000000u : total);
}

TEST(ChildProcess, AWakeEndsReadsOfPipesThatAGrandchildKeepsOpen) {
  // The grandchild inherits both pipes and outlives the child, so neither pipe ever ends by itself.
  core::ChildProcess child("/bin/sh", shell("echo early >&2; sleep 30 & echo $!; wait"));
  platform::os::WakeEvent wake(platform::os::ResetMode::manual);
  char buffer[64] = {};
  const std::size_t count = child.read(Stream::out, buffer, sizeof buffer, wake);
  ASSERT_GT(count, 0u) << "data before the wake is read as usual";
  // stol stops at the line feed after the number; the id is needed to end the sleeping grandchild
  // afterwards.
  const pid_t grandchild = static_cast<pid_t>(std::stol(std::string(buffer, count)));

  std::vector<std::string> errors;
  auto outEnded = std::async(std::launch::async, [&] { return child.read(Stream::out, buffer, sizeof buffer, wake); });
  auto errEnded = std::async(std::launch::async, [&] { child.readLines(Stream::err, wake, [&](std::string line) {
                                                         errors.push_back(std::move(line));
                                                       }); });
  child.kill();
  EXPECT_EQ(child.wait(), 1);
  // The child is already reaped here, so a read still blocked after 300 ms shows that its end
  // alone does not end the stream.
  EXPECT_EQ(outEnded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the grandchild keeps the pipe open";
  const auto woken = std::chrono::steady_clock::now();
  wake.signal();
  EXPECT_EQ(outEnded.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(errEnded.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::seconds(1));
  EXPECT_EQ(outEnded.get(), 0u);
  errEnded.get();
  // A line that arrived before the wake is delivered, not lost.
  EXPECT_EQ(errors, (std::vector<std::string>{"early"}));
  // Once signalled, a manual wake ends every later read at once, even with data waiting.
  EXPECT_EQ(child.read(Stream::out, buffer, sizeof buffer, wake), 0u);
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcess, AWakeThatNeverComesLeavesReadsAsTheyAre) {
  core::ChildProcess child("/bin/sh", shell("printf 'a\\nb\\n'; printf 'e\\n' >&2"));
  platform::os::WakeEvent wake(platform::os::ResetMode::manual);
  std::vector<std::string> lines;
  child.readLines(Stream::out, wake, [&](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  char buffer[8];
  // The raw read keeps the line feed: "e" and the feed make 2 bytes, and the next read meets the
  // end of the stream.
  EXPECT_EQ(child.read(Stream::err, buffer, sizeof buffer, wake), 2u);
  EXPECT_EQ(child.read(Stream::err, buffer, sizeof buffer, wake), 0u);
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, AProgramThatCannotStartIsReported) {
  try {
    core::ChildProcess child("/nonexistent/tso-helper", {"session"});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& error) {
    // Error 2 is ENOENT. The failed start surfaces in the constructor, not later as an exit code.
    EXPECT_EQ(std::string(error.what()), "cannot start /nonexistent/tso-helper: error 2");
  }
}

}  // namespace
