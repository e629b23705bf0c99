#pragma once
// Loading of the one DirectML runtime the engine supports: DirectML.dll (version 1.15.4) in the
// folder of the module that holds the engine, loaded by its full path before ONNX Runtime's DirectML
// provider asks for it by name, its file version reported, and a quick test that the name loads
// fast. The loaded library and its path are process-wide and stay consistent when two threads load
// at once. No function throws for a missing or unusable library: results and log lines tell.
#include <cstdint>
#include <string>

namespace tessaro::core {

enum class DirectMLStrategy { FromProgramFolder = 0, CpuFallback = 2 };

class DirectMLRuntime {
 public:
  static constexpr const char* kLibraryName = "DirectML.dll";
  static constexpr const char* kExpectedVersion = "1.15.4";
  static constexpr std::int32_t kQuickTestLimitMs = 200;

  // Folder of the module (program or shared library) that holds this code, without a trailing
  // separator; else the program's folder, "." for a program path without a separator, empty when
  // neither can be found.
  static std::string moduleDirectory();
  // folder + "/DirectML.dll" exists and is no directory.
  static bool isPresentInFolder(const std::string& folder);
  static DirectMLStrategy detectStrategy(const std::string& folder);
  // "major.minor.build.revision" from the file's version resource, or "Unknown".
  static std::string fileVersion(const std::string& path);
  // Loads "DirectML.dll" by name and frees it again; false when that fails or takes longer than
  // timeoutMs (the load itself is not interrupted).
  static bool quickAvailabilityTest(std::int32_t timeoutMs);
  // Loads, reports and tests the library of the folder; unloads it again when the test fails.
  static bool loadFromFolder(const std::string& folder);
  // CPU checks, strategy, then loadFromFolder; false means the CPU only.
  static bool ensureLoaded(const std::string& folder);
  // The path of the loaded library, empty when none.
  static std::string loadedPath();
};

}  // namespace tessaro::core
