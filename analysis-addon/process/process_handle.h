#pragma once
// One Worker's analysis program: the pipe it is offered (a fresh name, listened on before the program
// starts), the program started as a child process with its options as separate arguments, the wait
// until that very process has connected (any other client is dropped), and the host side of the
// analysis channel over the connection. Destroying the handle ends a program that still counts as
// running. Every frame goes out through the channel's writer thread, so no send waits for the
// program; pings are timed until the program's Pong, so that a program that stopped answering
// can be told from a busy one. When the program has ended, the views blocks it left are removed.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis-addon/process/worker_options.h"
#include "analysis/ipc/channel.h"
#include "analysis/ipc/message_type.h"
#include "platform/os/processes/child_process.h"

namespace tessaro::inference::manager {

class ProcessHandle : public ipc::ChannelDelegate {
 public:
  using MessageHandler = std::function<void(MessageType, std::span<const std::uint8_t>)>;

  explicit ProcessHandle(WorkerOptions options);
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() override;

  // Starts the program and returns once it has connected; at most `connectTimeout`. Throws IpcError
  // (the pipe) or ProcessError (the program).
  void spawn(std::chrono::milliseconds connectTimeout = std::chrono::seconds(30));
  bool isAlive() const noexcept { return running_.load(); }
  // Waits up to `wait` for the program's process to end, whatever its channel does (another process
  // may hold the program's end of the pipe); true once it has ended, and from then on the program
  // no longer counts as running. The ended program is collected by exitCodeText.
  bool waitForEnd(std::chrono::milliseconds wait);
  // Whether the channel has ended by itself: every message the program sent has been handed on.
  bool channelEnded() const noexcept { return channelEnded_.load(); }
  // The program's process id while the handle holds it, also after it ended; 0 before.
  std::uint32_t getPid() const noexcept { return static_cast<std::uint32_t>(pid_); }
  // "exit code N" or "signal N" once the program has ended (waiting up to 300 ms); empty otherwise.
  // The first call that sees the end removes the views blocks the program left.
  std::string exitCodeText(std::chrono::milliseconds wait = std::chrono::milliseconds(300));

  // Sends a Ping; the first one that is not answered yet starts the time that unansweredFor reads.
  bool sendPing(std::uint32_t value);
  // How long the oldest ping without a Pong after it has waited; zero when every ping was answered.
  std::chrono::nanoseconds unansweredFor() const noexcept;
  // The pingTimeoutMs option: how long a ping may wait before the program counts as hung.
  std::chrono::milliseconds pingTimeout() const noexcept { return std::chrono::milliseconds(options_.pingTimeoutMs); }
  // Ends a program that stopped answering (SIGKILL) and counts it as gone from now on.
  void endUnanswering();
  bool sendCancel(std::uint32_t jobId);
  bool sendShutdown();
  bool sendRaw(std::span<const std::uint8_t> payload);
  void sendReleaseMemory();
  void sendSetUser(const std::string& userId);

  // Ends the program (SIGKILL) without waiting.
  void terminate();
  // Waits for the program's end; its exit code (128 + the signal for a signal), 0xFFFFFFFF without a
  // program.
  std::uint32_t waitForExit();

  void onMessage(std::span<const std::uint8_t> payload) override;
  void onDisconnected() override;

  const std::string& pipeName() const noexcept { return pipeName_; }
  // The program's arguments after its path.
  std::vector<std::string> arguments() const;
  // The program's environment: this process's, with librariesDir in front of LD_LIBRARY_PATH; empty
  // (inherit) without librariesDir.
  std::optional<std::vector<std::string>> environment() const;

  // Set before spawn, never changed while the channel runs.
  MessageHandler messageHandler;

 private:
  [[noreturn]] void failStart(const std::string& text, bool endProgram);
  // Waits up to `timeout` (none: without limit) for the program's end; once it has ended, removes
  // its views blocks while its process id cannot be reused yet, then reaps it.
  std::optional<platform::os::ExitStatus> collectProgram(std::optional<std::chrono::milliseconds> timeout);

  WorkerOptions options_;
  std::string pipeName_;
  std::unique_ptr<ipc::Channel> channel_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> channelEnded_{false};
  std::atomic<std::int64_t> unansweredSinceNanos_{0};  // steady clock; 0: no ping waits
  std::optional<platform::os::ChildProcess> process_;
  pid_t pid_ = 0;
};

// ASCII letters and digits and "-.:@_|", at most 128 of them; everything else dropped.
std::string sanitizeUserId(const std::string& userId);

// "pid N", with " (<program path>)" when the process's program can be read.
std::string describePeerProcess(pid_t pid);

}  // namespace tessaro::inference::manager
