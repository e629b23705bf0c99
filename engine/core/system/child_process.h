#pragma once
// A helper program run as a child process with pipes on its standard input, output and error
// (the stem worker, the export helper). A thin owner of the handles: protocols, threads and
// time-outs belong to its users.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/processes/child_process.h"
#include "platform/os/descriptors/unique_fd.h"
#include "platform/os/channels/wake_event.h"

namespace tessaro::audio_engine::core {

class ChildProcess {
 public:
  enum class Stream : std::int32_t { out = 0, err = 1 };

  // Longest line readLines collects by default; longer ones are dropped whole.
  static constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;

  // Starts the program in its own folder with this process's environment. Throws
  // std::runtime_error "CreatePipe failed: <errno>" or "cannot start <program>: error <errno>".
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes; neither waits for nor kills the child (it is reaped once it ends).
  ~ChildProcess();

  // One blocking read: the bytes read, 0 at the end of the stream or on an error.
  std::size_t read(Stream stream, void* buffer, std::size_t count);
  // Calls onLine for each non-empty line (line feed removed, and one carriage return before it)
  // until the stream ends; an unterminated last line is dropped, and so is a line longer than
  // maxLineBytes.
  void readLines(Stream stream, const std::function<void(std::string)>& onLine,
                 std::size_t maxLineBytes = kMaxLineBytes);
  // The same two reads, which also return (0, or without further lines) once the wake event is
  // signalled: a grandchild that inherited the pipe can keep it open after the child has ended,
  // and only the wake ends such a read. A manual event stays signalled, so every later read
  // returns at once too.
  std::size_t read(Stream stream, void* buffer, std::size_t count, const platform::os::WakeEvent& wake);
  void readLines(Stream stream, const platform::os::WakeEvent& wake, const std::function<void(std::string)>& onLine,
                 std::size_t maxLineBytes = kMaxLineBytes);
  // Writes every byte to the child's standard input; false once the input is closed or a write failed.
  bool write(const void* data, std::size_t size);
  // The child reads the end of its input; later writes return false.
  void closeInput();
  // Blocks until the child has ended and returns its exit code (1 after kill, 128 + the signal
  // when another signal ended it). Returns the last known code when it cannot be read.
  std::int32_t wait();
  // The same, waiting no longer than the deadline: empty while the child still runs then.
  std::optional<std::int32_t> waitUntil(std::chrono::steady_clock::time_point deadline);
  // Ends the child; does not wait.
  void kill();

  std::int32_t exitCode() const noexcept { return exitCode_.load(); }

 private:
  int streamDescriptor(Stream stream) const noexcept;
  std::int32_t noteExit(const platform::os::ExitStatus& status);
  void readLinesWith(Stream stream, const platform::os::WakeEvent* wake,
                     const std::function<void(std::string)>& onLine, std::size_t maxLineBytes);

  std::filesystem::path program_;
  // Held in an optional: the platform type is only ever made by spawn().
  std::optional<platform::os::ChildProcess> process_;
  platform::os::UniqueFd input_;
  platform::os::UniqueFd output_;
  platform::os::UniqueFd errors_;
  std::atomic<std::int32_t> exitCode_{-1};
  std::atomic<bool> killed_{false};
};

}  // namespace tessaro::audio_engine::core
