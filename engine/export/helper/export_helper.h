#pragma once
// The export helper program: started with "session --stdio --options <JSON>", spoken with in
// frames (HelperFrame) over its standard input and output. Two reader threads, "tso.helper.out"
// (frames, handed to onMessage one at a time) and "tso.helper.err" (the last 12 lines kept for
// failure reports, each cut to 16 KiB). What the messages mean and how long to wait for them is the
// session's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/system/child_process.h"
#include "engine/export/helper/helper_frame.h"
#include "platform/os/channels/wake_event.h"

namespace tessaro::audio_engine::host {

class ExportHelper {
 public:
  using Frame = HelperFrame;
  using Clock = std::chrono::steady_clock;
  // Called on the output thread, with no lock held, for every complete frame in order.
  using MessageHandler = std::function<void(std::string json, std::vector<float> samples)>;

  static constexpr std::size_t kStderrLines = 12;
  // How long the destructor waits for the helper's output to end after closing its input.
  static constexpr std::chrono::seconds kOutputEndWait{5};

  // Starts the helper with the options text (helperOptions). Throws what core::ChildProcess throws
  // ("cannot start <path>: error <code>", "CreatePipe failed: ..."), or std::system_error when a
  // reader thread cannot start.
  ExportHelper(const std::filesystem::path& program, const std::string& options, MessageHandler onMessage);
  // Closes the input, waits up to 5 s for the helper's output (and error stream) to end, ends the
  // helper when they have not, and joins the readers.
  ~ExportHelper();
  ExportHelper(const ExportHelper&) = delete;
  ExportHelper& operator=(const ExportHelper&) = delete;

  // One frame; false when the write failed. Throws std::length_error "a frame over 4 GB" before
  // writing anything when the frame cannot be expressed.
  bool send(std::string_view json, std::vector<float> samples);
  void closeInput();
  // Whether the output has ended (or held something that is no frame) by the deadline.
  bool waitForOutputEnd(Clock::time_point deadline);
  Clock::time_point lastMessageTime() const;
  // Whether the helper has ended by the deadline.
  bool waitExited(Clock::time_point deadline);
  // Waits for the helper to end.
  std::int32_t exitCode();
  // Ends the helper at once (exit code 1) and wakes both readers, which end even while a
  // grandchild of the helper keeps its pipes open.
  void terminate();
  // The kept lines of the helper's standard error, oldest first, joined with "\n".
  std::string stderrTail() const;
  // Whether both the output and the error stream have ended by the deadline.
  bool waitForReaders(Clock::time_point deadline);

 private:
  void readOutput();
  void readErrors();

  core::ChildProcess child_;
  MessageHandler onMessage_;
  // Manual: once signalled, every read of both readers returns at once.
  platform::os::WakeEvent wake_;
  std::mutex writeMutex_;
  mutable std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  bool outputEnded_ = false;
  bool errorsEnded_ = false;
  Clock::time_point lastMessageTime_;
  std::deque<std::string> stderrTail_;
  std::thread output_;
  std::thread errors_;
};

}  // namespace tessaro::audio_engine::host
