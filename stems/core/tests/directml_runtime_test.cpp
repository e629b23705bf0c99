/*
 * Follows DirectMLRuntime through the cases that end on the CPU: no library in the folder, a
 * library that fails the load by name, and CPU-only mode. The captured log lines show how far each
 * attempt got before it gave up. The processor detection is checked as well; it does its work once
 * per process, so those cases run in child processes that answer through their exit code. CPU-only
 * mode is shared by the whole process, and the test that sets it has to clear it again.
 */
#include "stems/core/devices/directml_runtime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "stems/core/devices/cpu_features.h"
#include "stems/core/tests/log_capture.h"
#include "testing/paths/test_folders.h"

namespace tessaro::core {
namespace {

using testing::LogCapture;

// The process id keeps parallel runs apart, and removing the folder first clears what an earlier
// process with the same id may have left. The caller deletes it afterwards.
std::filesystem::path scratchFolder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("stems-directml-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(StemDirectMLRuntime, AFolderWithoutTheLibraryMeansTheCpu) {
  const auto empty = scratchFolder("empty");
  const auto withDirectory = scratchFolder("directory");
  // A directory with the library's name: the path exists, yet it must be treated just like a
  // missing file.
  std::filesystem::create_directory(withDirectory / "DirectML.dll");
  for (const auto& folder : {empty, withDirectory}) {
    SCOPED_TRACE(folder.string());
    LogCapture capture;
    EXPECT_FALSE(DirectMLRuntime::ensureLoaded(folder.string()));
    EXPECT_TRUE(capture.has("INFO", "  → Checking bundled DirectML.dll at: " + (folder / "DirectML.dll").string()));
    EXPECT_TRUE(capture.has("DEBUG", "Bundled DirectML.dll not found at:"));
    EXPECT_TRUE(capture.has("INFO", "  → Bundled DirectML.dll available: NO "));
    EXPECT_TRUE(capture.has("WARNING", "Bundled DirectML.dll (v1.15.4.0) not found"));
    EXPECT_TRUE(capture.has("WARNING", "System DirectML.dll ignored - only bundled version supported"));
    EXPECT_TRUE(capture.has("WARNING", "Will use CPU-only mode for maximum compatibility"));
    EXPECT_TRUE(capture.has("INFO", "DirectML not available - using CPU-only mode"));
    EXPECT_EQ(DirectMLRuntime::loadedPath(), "");
  }
  std::filesystem::remove_all(empty);
  std::filesystem::remove_all(withDirectory);
}

TEST(StemDirectMLRuntime, TheModuleFolderIsThisProgramsFolder) {
  // /proc/self/exe is a link to the running program, so it is resolved before its folder is
  // compared.
  EXPECT_EQ(std::filesystem::path(DirectMLRuntime::moduleDirectory()),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

TEST(StemDirectMLRuntime, NoLibraryByNameFailsTheQuickTest) {
  LogCapture capture;
  // The quick test takes no folder; it depends entirely on what the loader finds under the bare
  // name. The argument is the time limit in milliseconds.
  EXPECT_FALSE(DirectMLRuntime::quickAvailabilityTest(200));
  EXPECT_TRUE(capture.has("DEBUG", "Starting ultra-fast DirectML availability test with 200 ms timeout... "));
  EXPECT_TRUE(capture.has("DEBUG", "DirectML.dll could not be loaded"));
}

// The library loads by its path, but a load by name finds nothing: the quick test fails and the
// library is unloaded again.
TEST(StemDirectMLRuntime, ALibraryTheNameDoesNotFindIsUnloadedAgain) {
  const std::string folder = (test_folders::tests() / "directml/unnamed").string();
  LogCapture capture;
  EXPECT_FALSE(DirectMLRuntime::ensureLoaded(folder));
  EXPECT_TRUE(capture.has("INFO", "✓ Successfully loaded bundled DirectML.dll"));
  EXPECT_TRUE(capture.has("INFO", "  → DirectML.dll version: Unknown "));
  // An unknown version is only a warning and does not stop the attempt; the load by name
  // afterwards does.
  EXPECT_TRUE(capture.has("WARNING", "  → Version verification: UNEXPECTED (expected v1.15.4.x, got Unknown) "));
  EXPECT_TRUE(capture.has("WARNING", "Bundled DirectML.dll loaded but availability test failed"));
  EXPECT_TRUE(capture.has("WARNING", "Cannot use DirectML - falling back to CPU-only mode"));
  EXPECT_TRUE(capture.has("DEBUG", "Unloaded DirectML.dll from: " + folder + "/DirectML.dll "));
  // The path was valid between the load and the failed test, so the unloading has to empty it too.
  EXPECT_EQ(DirectMLRuntime::loadedPath(), "");
}

TEST(StemDirectMLRuntime, CpuOnlyModeLoadsNothing) {
  CpuFeatures::setCpuOnlyMode(true, "forced by the test");
  LogCapture capture;
  // A folder that does hold a library, so the refusal below can only come from the mode.
  const std::string folder = (test_folders::tests() / "directml").string();
  EXPECT_FALSE(DirectMLRuntime::ensureLoaded(folder));
  EXPECT_TRUE(capture.has("INFO", "CPU-only mode active: forced by the test "));
  EXPECT_EQ(DirectMLRuntime::detectStrategy(folder), DirectMLStrategy::CpuFallback);
  EXPECT_TRUE(capture.has("DEBUG", "CPU-only mode forced, DirectML disabled"));
  EXPECT_FALSE(capture.mentions("Attempting to load"));
  // Later tests in this process would otherwise be refused as well. Clearing the mode also clears
  // its reason.
  CpuFeatures::setCpuOnlyMode(false, "");
  EXPECT_EQ(CpuFeatures::cpuOnlyReason(), "");
}

// The first detection of a process is what these cases look at, so each runs in a child process of
// its own (gtest's exit test), whatever ran before it here.
void exitWith(bool passed, const LogCapture& capture) {
  // Standard error is unbuffered, so the dump gets out before the abrupt exit, and gtest shows it
  // when the exit code is not the expected one.
  if (!passed) std::fprintf(stderr, "%s", capture.dump().c_str());
  // Ends the child at once, without running destructors or exit handlers.
  std::_Exit(passed ? 0 : 1);
}

TEST(StemCpuFeatures, TheFirstDetectionLogsItsFindingsAtDebugOnce) {
  // The threadsafe style starts the program afresh for the child. A plain fork would inherit a
  // detection already done in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogCapture capture;
        bool passed = CpuFeatures::initialize();
        passed = passed && capture.has("DEBUG", "CPU Features initialized:");
        passed = passed && capture.count("DEBUG", "  Vendor: ") == 1;
        passed = passed && capture.has("DEBUG", "  SSE2: YES ");  // every x86-64 processor
        passed = passed && capture.has("DEBUG", "  Binary Compatible: YES ");
        if (!CpuFeatures::osSavesAvxState()) passed = passed && capture.has("DEBUG", "  AVX: NO ");
        const std::size_t lines = capture.lines().size();
        passed = passed && lines == 6;
        passed = passed && CpuFeatures::initialize() && capture.lines().size() == lines;  // neither detects nor logs again
        exitWith(passed, capture);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StemCpuFeatures, AtTheDefaultLevelTheDetectionWritesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogCapture capture(LogLevel::INFO);
        const bool passed = CpuFeatures::initialize() && capture.lines().empty();
        exitWith(passed, capture);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaro::core
