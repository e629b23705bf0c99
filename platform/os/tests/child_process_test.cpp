#include "platform/os/processes/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"
#include "platform/os/tests/test_child_runner.h"
#include "platform/os/channels/wake_event.h"

namespace tessaro::platform::os {
namespace {

using testing::readToEnd;
using testing::runTestChild;
using testing::startTestChild;
using testing::testChildPath;
using namespace std::chrono_literals;

std::string targetOf(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

int spawnError(const ChildProcessOptions& options) {
  try {
    ChildProcess::spawn(options);
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

// A zombie still has its /proc entry; a reaped child has none.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ChildProcess, ChildGetsExactlyTheListedDescriptors) {
  // Descriptors open without close-on-exec must not leak, below the highest target or above it.
  const int leaky = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const int leakyHigh = ::fcntl(leaky, F_DUPFD, 100);
  ASSERT_GE(leakyHigh, 100);
  Pipe extra = Pipe::create();
  WakeEvent event(ResetMode::automatic);
  const testing::ChildRun run = runTestChild({"fds"}, {{extra.writeEnd.get(), 9}, {event.fd(), 3}});
  ::close(leaky);
  ::close(leakyHigh);
  ASSERT_EQ(run.status, (ExitStatus{0, 0})) << run.output;

  std::map<int, std::string> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    seen[std::stoi(line.substr(0, equals))] = line.substr(equals + 1);
  }
  std::vector<int> numbers;
  for (const auto& [fd, target] : seen) numbers.push_back(fd);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 9})) << run.output;
  EXPECT_EQ(seen[0], "/dev/null");
  EXPECT_EQ(seen[2], "/dev/null");
  EXPECT_EQ(seen[3], targetOf(event.fd()));
  EXPECT_EQ(seen[9], targetOf(extra.writeEnd.get()));
}

TEST(ChildProcess, ListCanSwapDescriptorNumbers) {
  Pipe first = Pipe::create();
  Pipe second = Pipe::create();
  const int a = first.writeEnd.get();
  const int b = second.writeEnd.get();
  // The child's number a is the second pipe and its number b the first.
  const testing::ChildRun run = runTestChild(
      {"write-to", std::to_string(a), "written to a", std::to_string(b), "written to b"}, {{a, b}, {b, a}});
  ASSERT_EQ(run.status.code, 0);
  first.writeEnd.reset();
  second.writeEnd.reset();
  EXPECT_EQ(readToEnd(first.readEnd.get()), "written to b");
  EXPECT_EQ(readToEnd(second.readEnd.get()), "written to a");
}

TEST(ChildProcess, ReportsExitCodes) {
  for (int code : {0, 1, 5, 42, 255}) {
    EXPECT_EQ(runTestChild({"exit", std::to_string(code)}).status, (ExitStatus{code, 0})) << code;
  }
}

TEST(ChildProcess, KillEndsTheChildAndEveryWaiterSeesIt) {
  ChildProcess child = startTestChild({"sleep"});
  EXPECT_EQ(child.wait(0ms), std::nullopt);
  EXPECT_EQ(child.wait(50ms), std::nullopt);
  std::optional<ExitStatus> seenByThread;
  std::thread waiter([&] { seenByThread = child.wait(); });
  child.kill();
  const ExitStatus status = child.wait();
  waiter.join();
  EXPECT_EQ(status, (ExitStatus{137, SIGKILL}));
  EXPECT_EQ(seenByThread, status);
  EXPECT_EQ(child.exitStatus(), status);
  EXPECT_NO_THROW(child.kill());
  EXPECT_GT(child.pid(), 0);
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsWhateverTheParentIgnoresOrBlocks) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigset_t previousMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  const testing::ChildRun run = runTestChild({"signals"});

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(run.output, "SIGPIPE=default blocked=0\n");
}

TEST(ChildProcess, TakesWorkingFolderAndEnvironment) {
  ::setenv("TSO_CHILD_VALUE", "inherited", 1);
  EXPECT_EQ(runTestChild({"where", "TSO_CHILD_VALUE"}).output,
            std::filesystem::current_path().string() + "\ninherited\n");

  Pipe output = Pipe::create();
  ChildProcess child = ChildProcess::spawn({testChildPath(),
                                            {"where", "TSO_CHILD_VALUE"},
                                            {{output.writeEnd.get(), STDOUT_FILENO}},
                                            std::vector<std::string>{"TSO_CHILD_VALUE=given"},
                                            "/tmp"});
  output.writeEnd.reset();
  EXPECT_EQ(readToEnd(output.readEnd.get()), "/tmp\ngiven\n");
  EXPECT_EQ(child.wait().code, 0);
}

TEST(ChildProcess, RefusesWhatCannotStart) {
  const std::filesystem::path notExecutable =
      std::filesystem::temp_directory_path() / ("tso_not_executable_" + std::to_string(::getpid()));
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  Pipe pipe = Pipe::create();
  const int closed = pipe.readEnd.release();
  ::close(closed);
  const struct {
    ChildProcessOptions options;
    int error;
  } cases[] = {
      {{"/nonexistent/program", {}, {}, {}, {}}, ENOENT},
      {{notExecutable.string(), {}, {}, {}, {}}, EACCES},
      {{"", {}, {}, {}, {}}, EINVAL},
      {{testChildPath(), {}, {{closed, 3}}, {}, {}}, EBADF},
      {{testChildPath(), {}, {{pipe.writeEnd.get(), 3}, {pipe.writeEnd.get(), 3}}, {}, {}}, EINVAL},
      {{testChildPath(), {}, {{pipe.writeEnd.get(), -1}}, {}, {}}, EINVAL},
      {{testChildPath(), {"exit", "0"}, {}, {}, "/nonexistent/folder"}, ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spawnError(c.options), c.error) << c.options.executable;
  }
  std::filesystem::remove(notExecutable);
}

TEST(ChildProcess, EveryChildIsReapedEvenWhenNobodyWaits) {
  pid_t ended;
  {
    ChildProcess child = startTestChild({"exit", "0"});
    ended = child.pid();
  }
  EXPECT_TRUE(reapedWithin(ended, 5s));

  // A running child outlives its handle, as with Windows process handles, and is reaped later.
  pid_t running;
  {
    ChildProcess child = startTestChild({"sleep"});
    running = child.pid();
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(::kill(running, 0), 0);
  ::kill(running, SIGKILL);
  EXPECT_TRUE(reapedWithin(running, 5s));
}

TEST(ChildProcess, ProcessDescriptorBecomesReadyAtTheEnd) {
  ChildProcess child = startTestChild({"exit", "7"});
  const std::array<int, 1> fds{child.processFd()};
  EXPECT_EQ(waitForAny(fds, 5000ms), 0u);
  EXPECT_EQ(child.wait(0ms), (ExitStatus{7, 0}));
}

TEST(ChildProcess, EchoesMegabytesThroughItsPipes) {
  Pipe input = Pipe::create();
  Pipe output = Pipe::create(1 << 20);
  ChildProcess child = startTestChild(
      {"echo"}, {{input.readEnd.get(), STDIN_FILENO}, {output.writeEnd.get(), STDOUT_FILENO}});
  input.readEnd.reset();
  output.writeEnd.reset();
  std::string sent(3 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 4096);
  std::thread writer([&] {
    writeAll(input.writeEnd.get(), std::as_bytes(std::span(sent)));
    input.writeEnd.reset();
  });
  const std::string received = readToEnd(output.readEnd.get());
  writer.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(child.wait().code, 0);
}

}  // namespace
}  // namespace tessaro::platform::os
