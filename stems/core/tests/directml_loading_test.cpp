// Loading the fake DirectML runtime of testing/directml. This program finds "DirectML.dll" by name
// (its run path holds the fake's folder), as a Windows program finds a loaded module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "stems/core/devices/directml_runtime.h"
#include "stems/core/tests/log_capture.h"
#include "testing/gpu/fake_gpu_platform.h"
#include "testing/paths/test_folders.h"

namespace tessaro::core {
namespace {

using testing::LogCapture;

const std::string kFolder = (test_folders::tests() / "directml").string();
const std::string kLibrary = kFolder + "/DirectML.dll";

TEST(StemDirectMLLoading, TheLibraryBesideTheModuleLoadsAndStaysLoaded) {
  LogCapture capture;
  EXPECT_TRUE(DirectMLRuntime::ensureLoaded(kFolder));
  EXPECT_TRUE(capture.has("INFO", "  → Bundled DirectML.dll available: YES "));
  EXPECT_TRUE(capture.has("INFO", "  → Strategy: BUNDLED (only supported option)"));
  EXPECT_TRUE(capture.has("WARNING", "  → Version verification: UNEXPECTED (expected v1.15.4.x, got Unknown) "));
  EXPECT_TRUE(capture.has("INFO", "Bundled DirectML availability test: PASSED"));
  EXPECT_TRUE(capture.has("INFO", "  → Active DirectML.dll: " + kLibrary + " "));
  EXPECT_EQ(DirectMLRuntime::loadedPath(), kLibrary);

  EXPECT_TRUE(DirectMLRuntime::ensureLoaded(kFolder));  // no once-guard: everything again
  EXPECT_EQ(capture.count("INFO", "DirectML Strategy Detection:"), 2);
  EXPECT_EQ(capture.count("INFO", "✓ DirectML initialized successfully using BUNDLED DLL"), 2);
  EXPECT_EQ(DirectMLRuntime::loadedPath(), kLibrary);
}

TEST(StemDirectMLLoading, TheFileVersionIsCheckedButOnlyReported) {
  struct Case {
    platform::gpu::FileVersion version;
    std::string level;
    std::string line;
  };
  const Case cases[] = {
      {{1, 15, 4, 0}, "INFO", "  → Version verification: PASSED (expected v1.15.4.x)"},
      {{1, 13, 1, 0}, "WARNING", "  → Version verification: UNEXPECTED (expected v1.15.4.x, got 1.13.1.0) "},
  };
  for (const Case& c : cases) {
    auto platform = std::make_shared<tessaro::testing::FakeGpuPlatform>();
    platform->libraryVersion = c.version;
    tessaro::testing::ScopedGpuPlatform scope(platform);
    LogCapture capture;
    EXPECT_TRUE(DirectMLRuntime::ensureLoaded(kFolder));
    EXPECT_TRUE(capture.has("INFO", "  → DirectML.dll version: " + c.version.text() + " "));
    EXPECT_TRUE(capture.has(c.level, c.line)) << capture.dump();
  }
}

// The fake delays only its first load in a process, so this case runs in a child process of its own
// (gtest's exit test), where nothing has loaded it yet.
TEST(StemDirectMLLoading, TheQuickTestJudgesHowLongTheLoadByNameTook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts this program again. Under AddressSanitizer its dlopen interceptor is
  // the caller that the loader consults, and its run path lacks the fake's folder: the new program
  // finds it through its library path instead.
  ::setenv("LD_LIBRARY_PATH", kFolder.c_str(), 1);
  EXPECT_EXIT(
      {
        LogCapture capture;
        ::setenv("TSO_TEST_DIRECTML_LOAD_DELAY_MS", "400", 1);
        bool passed = !DirectMLRuntime::quickAvailabilityTest(200);
        passed = passed && capture.has("WARNING", "DirectML DLL loading took") &&
                 capture.mentions("ms (timeout: 200 ms) ");
        // The failed test unloaded the library: the next load runs its start-up again, now quickly.
        ::setenv("TSO_TEST_DIRECTML_LOAD_DELAY_MS", "0", 1);
        passed = passed && DirectMLRuntime::quickAvailabilityTest(200);
        passed = passed && capture.has("DEBUG", "DirectML ultra-fast test completed in");
        if (!passed) std::fprintf(stderr, "%s", capture.dump().c_str());
        std::_Exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StemDirectMLLoading, LoadsFromTwoThreadsLeaveOneConsistentPath) {
  const std::string unnamed = kFolder + "/unnamed";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        DirectMLRuntime::ensureLoaded((t + i) % 2 == 0 ? kFolder : unnamed);
        const std::string path = DirectMLRuntime::loadedPath();
        EXPECT_TRUE(path.empty() || path == kLibrary || path == unnamed + "/DirectML.dll") << path;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(DirectMLRuntime::ensureLoaded(kFolder));
  EXPECT_EQ(DirectMLRuntime::loadedPath(), kLibrary);
}

}  // namespace
}  // namespace tessaro::core
