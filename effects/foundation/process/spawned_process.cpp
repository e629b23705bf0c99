/*
 * Starts a child program and follows it to its end. The wait method is the one place that records
 * the exit code, and the running check, the kill, the destructor and move assignment all go
 * through it. Once a code is recorded, later calls answer from it and do not ask the system again.
 */
#include "effects/foundation/process/spawned_process.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "effects/foundation/process/os_error_text.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro {

// Exchanging with nullopt empties the source. A plain move would leave its optional engaged, and
// its destructor would then deal with a moved-from process.
SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : processId_(std::exchange(other.processId_, 0)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)),
      process_(std::exchange(other.process_, std::nullopt)) {}

SpawnedProcess& SpawnedProcess::operator=(SpawnedProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its handle is replaced, so this assignment can block
    // for up to kKillWaitMs.
    kill();
    processId_ = std::exchange(other.processId_, 0);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
    process_ = std::exchange(other.process_, std::nullopt);
  }
  return *this;
}

SpawnedProcess::~SpawnedProcess() { kill(); }

std::optional<SpawnedProcess> SpawnedProcess::spawn(const SpawnOptions& options, std::string& error) {
  platform::os::ChildProcessOptions child;
  child.executable = options.executable.toStdString();
  for (const juce::String& argument : options.arguments) child.arguments.push_back(argument.toStdString());
  // Descriptors keep their numbers in the child, so the numbers on its command line stay valid.
  for (const InheritedHandle& inherited : options.inheritedHandles)
    child.descriptors.push_back({inherited.handle, inherited.handle});
  // Declared outside the try block because the child's list stores only the number: the duplicate
  // must stay open until the spawn call is done.
  platform::os::UniqueFd standardError;
  try {
    standardError = platform::os::UniqueFd::duplicate(STDERR_FILENO);
  } catch (const std::system_error&) {
    // No standard error here: the child gets none either.
  }
  if (standardError) {
    child.descriptors.push_back({standardError.get(), STDOUT_FILENO});
    child.descriptors.push_back({standardError.get(), STDERR_FILENO});
  }
  SpawnedProcess process;
  try {
    process.process_.emplace(platform::os::ChildProcess::spawn(child));
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return std::nullopt;
  }
  process.processId_ = std::uint32_t(process.process_->pid());
  return process;
}

std::optional<int> SpawnedProcess::wait(int timeoutMs) {
  if (exitCode_ || !process_ || !process_->valid()) return exitCode_;
  try {
    // A negative time-out must not reach the timed wait as a negative duration. The optional
    // around the unlimited wait gives both branches the same type.
    const std::optional<platform::os::ExitStatus> status =
        timeoutMs < 0 ? std::optional(process_->wait()) : process_->wait(std::chrono::milliseconds(timeoutMs));
    if (status) exitCode_ = status->code;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return exitCode_;
}

bool SpawnedProcess::isRunning() { return !wait(0).has_value(); }

void SpawnedProcess::kill() {
  // After a kill whose wait recorded the code, the destructor returns here without a second
  // signal. If that wait timed out, no code is stored and the destructor tries again.
  if (!process_ || !process_->valid() || exitCode_) return;
  try {
    process_->kill();
  } catch (const std::system_error&) {
    // The wait below still observes an end that came by itself.
  }
  wait(kKillWaitMs);
}

}  // namespace tessaro
