#pragma once
// Child processes (CreateProcess with an explicit list of inherited handles, TerminateProcess,
// WaitForSingleObject on the process, GetExitCodeProcess).
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::platform::os {

// One descriptor of this process that the child receives under the number `childFd`.
struct InheritedDescriptor {
  int parentFd;
  int childFd;
};

struct ChildProcessOptions {
  std::string executable;              // path of the program; PATH is not searched
  std::vector<std::string> arguments;  // the arguments after the program's own name
  // Exactly the descriptors the child gets; nothing else of this process reaches it. Standard
  // input, output and error that are not listed are opened on /dev/null.
  std::vector<InheritedDescriptor> descriptors;
  // "NAME=value" entries; without a value the child gets this process's environment.
  std::optional<std::vector<std::string>> environment;
  std::string workingDirectory;  // empty: this process's current folder
};

struct ExitStatus {
  int code;    // the exit code, or 128 + the signal number when a signal ended the child
  int signal;  // the signal that ended the child, 0 when it exited by itself

  bool operator==(const ExitStatus&) const = default;
};

// The child starts with every signal at its default disposition and nothing blocked, whatever this
// process ignores or blocks (a SIGPIPE ignored here would otherwise stay ignored there).
// Every child is reaped: destroying a ChildProcess whose child still runs leaves the child running,
// as closing a process handle does, and a background thread reaps it once it ends.
class ChildProcess {
 public:
  ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // Throws std::system_error ("posix_spawn failed", errno ENOENT or EACCES for a program that
  // cannot run; EBADF for a listed descriptor that is not open; EINVAL for a bad list).
  static ChildProcess spawn(const ChildProcessOptions& options);

  bool valid() const noexcept { return state_ != nullptr; }
  pid_t pid() const noexcept;
  // A descriptor that becomes readable once the child has ended (for waitForAny); owned here.
  int processFd() const noexcept;

  // Ends the child with SIGKILL (its status then reads code 137) and returns at once; does nothing
  // once the child has ended. Throws std::system_error ("pidfd_send_signal failed").
  void kill();
  // Waits for the child's end up to `timeout` (zero: only looks); empty while it still runs.
  // Safe from several threads. Throws std::system_error ("waitid failed").
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  ExitStatus wait();
  // The status once an earlier wait has seen the end.
  std::optional<ExitStatus> exitStatus() const;

 private:
  struct State;
  std::optional<ExitStatus> waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline);
  void release() noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace tessaro::platform::os
