#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_program.h"
#include "effects/foundation/process/process_memory_usage.h"
#include "effects/foundation/process/spawned_process.h"
#include "platform/os/processes/child_process.h"

namespace tessaro {
namespace {

SpawnOptions childOptions(juce::StringArray arguments) {
  SpawnOptions options;
  options.executable = testing::childProgramPath();
  options.arguments = std::move(arguments);
  return options;
}

TEST(SpawnedProcess, ArgumentsReachTheChildUnchanged) {
  const juce::StringArray arguments = {"with blanks", "a\"b", "C:\\dir\\", "", "trailing\\\\", "\"quoted\""};
  const testing::ChildAnswer answer = testing::askChild("echo-args", arguments);
  ASSERT_EQ(answer.exitCode, 0) << answer.output;
  EXPECT_EQ(answer.output, "with blanks\na\"b\nC:\\dir\\\n\ntrailing\\\\\n\"quoted\"\n");
}

TEST(SpawnedProcess, TheChildGetsOnlyTheListedDescriptorsAndStandardError) {
  platform::os::Pipe unlisted = platform::os::Pipe::create();
  const testing::ChildAnswer answer = testing::askChild("list-fds", {});
  ASSERT_EQ(answer.exitCode, 0);
  juce::StringArray lines;
  lines.addLines(juce::String(answer.output));
  lines.removeEmptyStrings();
  // Standard input on /dev/null, standard output and error this process's standard error, and the pipe.
  ASSERT_EQ(lines.size(), 4) << answer.output;
  EXPECT_EQ(lines[0], "0=/dev/null");
  EXPECT_TRUE(lines[1].startsWith("1="));
  EXPECT_EQ(lines[1].fromFirstOccurrenceOf("=", false, false), lines[2].fromFirstOccurrenceOf("=", false, false));
  EXPECT_TRUE(lines[3].startsWith("pipe:") || lines[3].contains("=pipe:")) << lines[3];
}

TEST(SpawnedProcess, WithoutStandardErrorInheritanceIsOffEntirely) {
  const testing::ChildAnswer answer = testing::askChild("spawn-without-stderr", {});
  ASSERT_EQ(answer.exitCode, 0) << answer.output;
  EXPECT_NE(answer.output.find("1=/dev/null"), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("2=/dev/null"), std::string::npos) << answer.output;
}

TEST(SpawnedProcess, TheChildsOutputReachesThisProcessesStandardError) {
  ::testing::internal::CaptureStderr();
  std::string error;
  auto child = SpawnedProcess::spawn(childOptions({"stdout", "hello from the child"}), error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(10000), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("hello from the child"), std::string::npos);
}

TEST(SpawnedProcess, WaitReportsTheExitCodeAndKeepsIt) {
  std::string error;
  auto child = SpawnedProcess::spawn(childOptions({"exit", "3"}), error);
  ASSERT_TRUE(child) << error;
  EXPECT_GT(child->processId(), 0u);
  EXPECT_EQ(child->wait(10000), 3);
  EXPECT_EQ(child->wait(0), 3);
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitCode(), 3);
}

TEST(SpawnedProcess, KillEndsARunningChildWith137) {
  std::string error;
  auto child = SpawnedProcess::spawn(childOptions({"sleep", "60000"}), error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(0), std::nullopt);
  EXPECT_TRUE(child->isRunning());
  child->kill();
  EXPECT_EQ(child->wait(0), SpawnedProcess::kKilledExitCode);
}

TEST(SpawnedProcess, DestroyingTheRecordLeavesNoChildBehind) {
  std::string error;
  std::uint32_t pid = 0;
  {
    auto child = SpawnedProcess::spawn(childOptions({"sleep", "60000"}), error);
    ASSERT_TRUE(child) << error;
    pid = child->processId();
    ASSERT_TRUE(processMemoryUsage(pid).has_value());
  }
  EXPECT_FALSE(juce::File("/proc/" + juce::String(pid)).exists());
}

TEST(SpawnedProcess, MoveAssignmentEndsTheTargetsChild) {
  std::string error;
  auto first = SpawnedProcess::spawn(childOptions({"sleep", "60000"}), error);
  auto second = SpawnedProcess::spawn(childOptions({"exit", "5"}), error);
  ASSERT_TRUE(first && second);
  const std::uint32_t firstPid = first->processId();
  *first = std::move(*second);
  EXPECT_FALSE(juce::File("/proc/" + juce::String(firstPid)).exists());
  EXPECT_EQ(first->wait(10000), 5);
  EXPECT_EQ(second->wait(0), std::nullopt);
}

TEST(SpawnedProcess, AMissingProgramIsReportedWithTheCallAndErrno) {
  SpawnOptions options;
  options.executable = "/nonexistent/program";
  std::string error;
  EXPECT_FALSE(SpawnedProcess::spawn(options, error));
  EXPECT_EQ(error, "posix_spawn failed (error 2)");
}

TEST(ProcessMemoryUsage, ReadsAProcessAndRefusesAMissingOne) {
  std::string error;
  auto child = SpawnedProcess::spawn(childOptions({"sleep", "60000"}), error);
  ASSERT_TRUE(child);
  const std::optional<std::uint64_t> bytes = processMemoryUsage(child->processId());
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, 0u);
  EXPECT_FALSE(processMemoryUsage(0x7ffffff0u));
}

// The kernel names a process after the file it ran, and writes that name into its status file as
// given: here not UTF-8.
TEST(ProcessMemoryUsage, ReadsAProcessWhoseNameIsNotUtf8) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("usage-\xC1\x87-" + std::to_string(::getpid()));
  std::filesystem::create_symlink(testing::childProgramPath().toStdString(), link);
  platform::os::ChildProcess child = platform::os::ChildProcess::spawn({link.string(), {"sleep", "60000"}, {}, {}, {}});
  const std::string status = "/proc/" + std::to_string(child.pid()) + "/status";
  const auto named = [&] {
    std::ifstream file(status);
    std::string line;
    std::getline(file, line);
    return line.find("\xC1\x87") != std::string::npos;
  };
  for (int i = 0; i < 500 && !named(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(named());
  EXPECT_GT(processMemoryUsage(static_cast<std::uint32_t>(child.pid())).value_or(0), 0u);
  child.kill();
  child.wait();
  std::filesystem::remove(link);
}

TEST(ProcessMemoryUsage, StatusTextsGiveAnonymousPlusSwappedMemory) {
  const struct {
    const char* status;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"Name:\tx\nRssAnon:\t    1200 kB\nVmSwap:\t      30 kB\n", (1200 + 30) * 1024},
      {"Name:\tx\xC1\x87\nVmSwap:\t5 kB\nRssAnon:\t7 kB", 12 * 1024},
      {"RssAnon: 7 kB\n", 7 * 1024},
      {"VmSwap:\t5 kB\n", std::nullopt},
      {"RssAnon:\t kB\n", std::nullopt},
      {"RssAnon:\t18446744073709551615 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memoryUsageOfStatus(c.status), c.bytes) << c.status;
}

}  // namespace
}  // namespace tessaro
