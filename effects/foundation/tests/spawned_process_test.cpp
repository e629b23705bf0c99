#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "child_program.h"
#include "effects/foundation/process/process_memory_usage.h"
#include "effects/foundation/process/spawned_process.h"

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

}  // namespace
}  // namespace tessaro
