#pragma once
// A child program started with exactly the listed descriptors (posix_spawn), under the same numbers,
// and with this process's standard error as its standard output and error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "platform/os/processes/child_process.h"

namespace tessaro {

struct InheritedHandle {
  int handle = -1;
  std::int32_t slot = -1;  // not read when starting a process
};

struct SpawnOptions {
  juce::String executable;
  juce::StringArray arguments;
  std::vector<InheritedHandle> inheritedHandles;
};

class SpawnedProcess {
 public:
  static constexpr int kKilledExitCode = 137;
  // How long kill and destruction wait for the child's end after SIGKILL.
  static constexpr int kKillWaitMs = 5000;

  SpawnedProcess() = default;
  SpawnedProcess(SpawnedProcess&& other) noexcept;
  SpawnedProcess& operator=(SpawnedProcess&& other) noexcept;
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  // Kills a child that still runs (waiting at most kKillWaitMs).
  ~SpawnedProcess();

  static std::optional<SpawnedProcess> spawn(const SpawnOptions& options, std::string& error);

  // The exit code, waiting up to timeoutMs (negative: without limit); empty while the child runs.
  std::optional<int> wait(int timeoutMs);
  bool isRunning();
  // SIGKILL (exit code 137), then a wait of at most kKillWaitMs.
  void kill();

  std::uint32_t processId() const noexcept { return processId_; }
  std::optional<int> exitCode() const noexcept { return exitCode_; }

 private:
  std::uint32_t processId_ = 0;
  std::optional<int> exitCode_;
  // Optional because platform::os::ChildProcess cannot be default-constructed outside its own file.
  std::optional<platform::os::ChildProcess> process_;
};

}  // namespace tessaro
