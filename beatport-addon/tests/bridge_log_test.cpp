/*
 * Checks the bridge log through its file and its in-memory lines. Most tests configure a log,
 * write to it, and read the file back, using splitLine to leave out the time stamp, which differs
 * from run to run. The others look at the queue itself: which lines it keeps when its maximum
 * changes, and what remains after a file could not be opened.
 */
#include "beatport-addon/bridge/bridge_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "beatport/client/tests/client_harness.h"

namespace {

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// "[time] [thread] [function] message" -> (thread, function + message)
std::pair<std::string, std::string> splitLine(const std::string& line) {
  const std::size_t threadStart = line.find("] [") + 3;
  const std::size_t threadEnd = line.find(']', threadStart);
  return {line.substr(threadStart, threadEnd - threadStart), line.substr(threadEnd + 2)};
}

TEST(BridgeLog, ShortFunctionNameKeepsTheQualifiedName) {
  // The name ends at the first opening parenthesis, which is why the template case stops in the
  // middle of its argument. A signature without a qualified name before that point comes back
  // whole, parameters included.
  const std::pair<std::string, std::string> cases[] = {
      {"void Ns::Class::method(int, const char*)", "Ns::Class::method"},
      {"BaseContext::release", "BaseContext::release"},
      {"int main(int, char**)", "int main(int, char**)"},
      {"Napi::Value Bridge::Worker<void (*)(int)>::Execute()", "Bridge::Worker<void "},
      {"(leading)", "(leading)"},
      {"std::vector<int> a_b::c1::d_2(x)", "a_b::c1::d_2"},
  };
  for (const auto& [signature, expected] : cases) {
    EXPECT_EQ(BridgeLog::shortFunctionName(signature), expected) << signature;
  }
}

TEST(BridgeLog, KeepsNothingUntilConfiguredThenTheNewestLinesInTheFile) {
  beatport::testing::TempFolder folder;
  const std::string path = folder.file("bridge.log");
  BridgeLog log;
  // A line written before configure is lost for good: it is neither queued nor written later.
  log.write(2, "Early", "dropped");
  EXPECT_TRUE(log.linesForTesting().empty());
  EXPECT_FALSE(std::ifstream(path).good());

  log.configure(path, 1, 3, false, true);
  for (int i = 1; i <= 5; ++i) log.write(1, "F::g", "line " + std::to_string(i));
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(splitLine(lines[i]), std::make_pair(std::string("main"), "[F::g] line " + std::to_string(i + 3)));
    EXPECT_EQ(lines[i][0], '[');
    // The opening bracket is at 0 and the stamp fills 1 to 19, so the closing one is at 20.
    EXPECT_EQ(lines[i].find("] ["), 20u) << "time stamp of 19 characters: " << lines[i];
  }
}

TEST(BridgeLog, FiltersByLevelAndLabelsOtherThreads) {
  beatport::testing::TempFolder folder;
  const std::string path = folder.file("bridge.log");
  BridgeLog log;
  log.configure(path, 2, 250, false, true);
  // Level 1 is below the configured 2 and is dropped; a level equal to the minimum is kept.
  log.write(1, "Low", "dropped");
  log.write(2, "High", "kept");
  std::string workerLabel;
  std::thread([&log, &workerLabel] {
    workerLabel = BridgeLog::threadLabel();
    log.write(3, "Worker", "from a worker");
  }).join();
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(splitLine(lines[0]), std::make_pair(std::string("main"), std::string("[High] kept")));
  EXPECT_EQ(splitLine(lines[1]), std::make_pair(workerLabel, std::string("[Worker] from a worker")));
  EXPECT_NE(workerLabel, BridgeLog::threadLabel());
  EXPECT_EQ(workerLabel.find_first_not_of("0123456789"), std::string::npos) << workerLabel;
}

TEST(BridgeLog, ALowerMaximumKeepsTheQueueLengthAndANegativeOneHasNoLimit) {
  BridgeLog log;
  log.configure("", 0, -1, false, false);
  for (int i = 0; i < 300; ++i) log.write(0, "F", std::to_string(i));
  EXPECT_EQ(log.linesForTesting().size(), 300u);
  log.configure("", 0, 2, false, false);
  log.write(0, "F", "newest");
  const auto lines = log.linesForTesting();
  EXPECT_EQ(lines.size(), 300u);
  EXPECT_NE(lines.back().find("newest"), std::string::npos);
  EXPECT_NE(lines.front().find("] 1"), std::string::npos);
}

TEST(BridgeLog, AFileThatCannotBeOpenedKeepsTheLinesForTheNextFlush) {
  beatport::testing::TempFolder folder;
  BridgeLog log;
  log.configure(folder.file("missing/bridge.log"), 1, 250, false, true);
  testing::internal::CaptureStderr();
  log.write(1, "F", "kept in memory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening log file.\n");
  log.configure(folder.file("bridge.log"), 1, 250, false, true);
  log.write(1, "F", "second");
  // Two lines, because the one whose flush failed was still queued and went out with the second.
  EXPECT_EQ(fileLines(folder.file("bridge.log")).size(), 2u);
}

TEST(BridgeLog, ConcurrentWritersEachLeaveACompleteFile) {
  beatport::testing::TempFolder folder;
  const std::string path = folder.file("bridge.log");
  BridgeLog log;
  log.configure(path, 0, 40, false, true);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 25; ++i) log.write(1, "W", std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  const std::vector<std::string> lines = fileLines(path);
  // The four threads write 100 lines in total, of which the newest 40 stay. Which ones they are
  // depends on scheduling, so only the count and the form are checked.
  EXPECT_EQ(lines.size(), 40u);
  for (const std::string& line : lines) EXPECT_NE(line.find("[W] "), std::string::npos) << line;
}

}  // namespace
