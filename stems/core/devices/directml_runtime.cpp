/*
 * Finds, loads and checks the DirectML library that lies beside the engine, and remembers its
 * handle and path for the whole process. ensureLoaded is the entry: it checks the processor and
 * the CPU-only switch, lets detectStrategy look for the file, and hands over to loadFromFolder.
 * That one opens the library by full path, logs its version and keeps it only if the quick test by
 * bare name passes. Handle and path change together under one mutex.
 */
#include "stems/core/devices/directml_runtime.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/gpu/gpu_platform.h"
#include "platform/os/processes/dynamic_library.h"
#include "stems/core/devices/cpu_features.h"
#include "stems/core/logger.h"

namespace tessaro::core {
namespace {

using platform::os::DynamicLibrary;

// The mutex guards all the other members. The path is non-empty only after a successful open, and
// is cleared when a load or its test fails.
struct LoadedRuntime {
  std::mutex mutex;
  DynamicLibrary library;
  std::string path;
  // Libraries of earlier successful loads: a new load replaces the held one without freeing it, so
  // their references keep the module in memory.
  std::vector<DynamicLibrary> earlier;
};

LoadedRuntime& runtime() {
  static LoadedRuntime state;
  return state;
}

std::string libraryPath(const std::string& folder) { return folder + "/" + DirectMLRuntime::kLibraryName; }

// "/opt/app/engine.so" gives "/opt/app". A file directly under the root gives an empty string,
// from which libraryPath still forms a correct "/DirectML.dll".
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return std::string();
  return path.substr(0, separator);
}

}  // namespace

std::string DirectMLRuntime::moduleDirectory() {
  Dl_info info{};
  // dladdr names the main program as it was started (argv[0], possibly relative to a folder that is
  // no longer current); only an absolute module path is taken, the program's own path otherwise.
  if (dladdr(reinterpret_cast<void*>(&DirectMLRuntime::moduleDirectory), &info) != 0 && info.dli_fname != nullptr) {
    const std::string path = info.dli_fname;
    if (!path.empty() && path.front() == '/') return folderOf(path);
  }
  char program[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length < 0) return std::string();
  const std::string path(program, static_cast<std::size_t>(length));
  if (path.empty() || path.find_first_of("/\\") == std::string::npos) return ".";
  return folderOf(path);
}

bool DirectMLRuntime::isPresentInFolder(const std::string& folder) {
  const std::string path = libraryPath(folder);
  // stat follows symbolic links, so a link to a file counts as present and a link to a folder does
  // not. Whether the file can be loaded is not tested here.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    TSO_STEM_LOG(LogLevel::DEBUG, "Bundled DirectML.dll not found at:", path);
    return false;
  }
  TSO_STEM_LOG(LogLevel::DEBUG, "Bundled DirectML.dll found at:", path);
  return true;
}

DirectMLStrategy DirectMLRuntime::detectStrategy(const std::string& folder) {
  // Asked before the folder is touched, so a forced CPU-only mode causes no file access.
  if (CpuFeatures::isCpuOnlyMode()) {
    TSO_STEM_LOG(LogLevel::DEBUG, "CPU-only mode forced, DirectML disabled");
    return DirectMLStrategy::CpuFallback;
  }
  TSO_STEM_LOG(LogLevel::INFO, "DirectML Strategy Detection:");
  TSO_STEM_LOG(LogLevel::INFO, "  → Bundled path:", folder);
  TSO_STEM_LOG(LogLevel::INFO, "  → Checking bundled DirectML.dll at:", libraryPath(folder));
  const bool present = isPresentInFolder(folder);
  TSO_STEM_LOG(LogLevel::INFO, "  → Bundled DirectML.dll available:", present ? "YES" : "NO");
  if (present) {
    TSO_STEM_LOG(LogLevel::INFO, "  → Strategy: BUNDLED (only supported option)");
    return DirectMLStrategy::FromProgramFolder;
  }
  TSO_STEM_LOG(LogLevel::INFO, "  → Strategy: CPU FALLBACK (bundled DirectML.dll not available)");
  TSO_STEM_LOG(LogLevel::WARNING, "Bundled DirectML.dll (v1.15.4.0) not found");
  TSO_STEM_LOG(LogLevel::WARNING, "System DirectML.dll ignored - only bundled version supported");
  TSO_STEM_LOG(LogLevel::WARNING, "Will use CPU-only mode for maximum compatibility");
  return DirectMLStrategy::CpuFallback;
}

std::string DirectMLRuntime::fileVersion(const std::string& path) {
  const auto version = platform::gpu::gpuPlatform()->fileVersion(path);
  return version ? version->text() : std::string("Unknown");
}

// The clock is read only after the open has returned, so a slow load is noticed afterwards and not
// cut short. With a limit of 200, 200 ms passes and 201 ms fails.
bool DirectMLRuntime::quickAvailabilityTest(std::int32_t timeoutMs) {
  try {
    TSO_STEM_LOG(LogLevel::DEBUG, "Starting ultra-fast DirectML availability test with", timeoutMs, "ms timeout...");
    const auto start = std::chrono::steady_clock::now();
    DynamicLibrary library;
    try {
      library = DynamicLibrary::open(kLibraryName);
    } catch (const std::system_error&) {
      // No library by that name: the handle stays empty.
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Tested before the handle, so an open that is both slow and unsuccessful is logged as too
    // slow.
    if (elapsed > timeoutMs) {
      TSO_STEM_LOG(LogLevel::WARNING, "DirectML DLL loading took", static_cast<std::int64_t>(elapsed),
                   "ms (timeout:", timeoutMs, "ms)");
      return false;
    }
    if (!library.valid()) {
      TSO_STEM_LOG(LogLevel::DEBUG, "DirectML.dll could not be loaded");
      return false;
    }
    // Closes the test's own handle; the one loadFromFolder holds is a separate object.
    library.close();
    TSO_STEM_LOG(LogLevel::DEBUG, "DirectML ultra-fast test completed in", static_cast<std::int64_t>(elapsed), "ms");
    return true;
  } catch (...) {
    TSO_STEM_LOG(LogLevel::DEBUG, "DirectML ultra-fast test failed with exception");
    return false;
  }
}

bool DirectMLRuntime::loadFromFolder(const std::string& folder) {
  const std::string path = libraryPath(folder);
  TSO_STEM_LOG(LogLevel::INFO, "Attempting to load bundled DirectML.dll from:", folder);
  TSO_STEM_LOG(LogLevel::INFO, "Full bundled DirectML.dll path:", path);

  LoadedRuntime& state = runtime();
  // Held until the function returns, through the version query and the quick test too. Nothing
  // called from here may use loadedPath or loadFromFolder, as the mutex is not recursive.
  std::lock_guard lock(state.mutex);
  // The old handle is moved away before the new open, so it survives even when that open fails.
  // The validity check below then relies on a moved-from handle reporting itself as invalid.
  if (state.library.valid()) state.earlier.push_back(std::move(state.library));
  // Stays 0 in the log unless the open throws a system_error that carries a code.
  int errorCode = 0;
  try {
    state.library = DynamicLibrary::open(path);
  } catch (const std::system_error& error) {
    errorCode = error.code().value();
  }
  if (!state.library.valid()) {
    state.path.clear();
    TSO_STEM_LOG(LogLevel::WARNING, "✗ Failed to load bundled DirectML.dll from:", path);
    TSO_STEM_LOG(LogLevel::WARNING, "  → Error code:", errorCode);
    return false;
  }

  state.path = path;
  const std::string version = fileVersion(path);
  TSO_STEM_LOG(LogLevel::INFO, "✓ Successfully loaded bundled DirectML.dll");
  TSO_STEM_LOG(LogLevel::INFO, "  → Using bundled DirectML.dll:", path);
  TSO_STEM_LOG(LogLevel::INFO, "  → DirectML.dll version:", version);
  if (version.find(kExpectedVersion) != std::string::npos) {
    TSO_STEM_LOG(LogLevel::INFO, "  → Version verification: PASSED (expected v1.15.4.x)");
  } else {
    TSO_STEM_LOG(LogLevel::WARNING, "  → Version verification: UNEXPECTED (expected v1.15.4.x, got", version + ")");
  }
  TSO_STEM_LOG(LogLevel::INFO, "Testing bundled DirectML availability...");

  if (quickAvailabilityTest(kQuickTestLimitMs)) {
    TSO_STEM_LOG(LogLevel::INFO, "Bundled DirectML availability test: PASSED");
    TSO_STEM_LOG(LogLevel::INFO, "✓ DirectML initialized successfully using BUNDLED DLL");
    TSO_STEM_LOG(LogLevel::INFO, "  → Active DirectML.dll:", path);
    TSO_STEM_LOG(LogLevel::INFO, "  → Active DirectML.dll version:", version);
    return true;
  }
  TSO_STEM_LOG(LogLevel::WARNING, "Bundled DirectML.dll loaded but availability test failed");
  TSO_STEM_LOG(LogLevel::WARNING, "Cannot use DirectML - falling back to CPU-only mode");
  // Only the handle opened in this call is closed; those in earlier stay. The path is cleared
  // after the log line because that line still prints it.
  if (state.library.valid()) {
    state.library.close();
    TSO_STEM_LOG(LogLevel::DEBUG, "Unloaded DirectML.dll from:", state.path);
  }
  state.path.clear();
  return false;
}

// There is no shortcut for a library that is already loaded: a repeated call opens it again and
// moves the previous handle to earlier. The CPU-only switch is asked here as well as in
// detectStrategy so that its reason gets logged.
bool DirectMLRuntime::ensureLoaded(const std::string& folder) {
  if (!CpuFeatures::initialize()) {
    TSO_STEM_LOG(LogLevel::WARNING, "CPU feature detection failed, disabling DirectML");
    return false;
  }
  if (CpuFeatures::isCpuOnlyMode()) {
    TSO_STEM_LOG(LogLevel::INFO, "CPU-only mode active:", CpuFeatures::cpuOnlyReason());
    return false;
  }
  if (detectStrategy(folder) == DirectMLStrategy::FromProgramFolder) return loadFromFolder(folder);
  TSO_STEM_LOG(LogLevel::INFO, "DirectML not available - using CPU-only mode");
  return false;
}

// Returns a copy made under the lock, so a call during a load waits and sees the final path, not
// one still being tested.
std::string DirectMLRuntime::loadedPath() {
  LoadedRuntime& state = runtime();
  std::lock_guard lock(state.mutex);
  return state.path;
}

}  // namespace tessaro::core
