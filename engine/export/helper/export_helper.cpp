/*
 * Runs the helper as a child process with two reader threads, one turning its output into frames
 * for the message handler, the other keeping the last error lines. Writers share writeMutex_; the
 * end flags, the time of the last message and the kept lines are shared under stateMutex_. Each
 * reader sets its flag when it finishes, and the timed waits and the destructor build on those
 * flags.
 */
#include "engine/export/helper/export_helper.h"

#include <exception>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/core/threads/thread_names.h"
#include "engine/export/helper/helper_frame_reader.h"
#include "engine/export/helper/long_strings_cut.h"

namespace tessaro::audio_engine::host {

ExportHelper::ExportHelper(const std::filesystem::path& program, const std::string& options,
                           MessageHandler onMessage)
    : child_(program, {"session", "--stdio", "--options", options}),
      onMessage_(std::move(onMessage)),
      wake_(platform::os::ResetMode::manual),
      lastMessageTime_(Clock::now()) {
  // The threads start once every member they use exists, so the handler may be called before the
  // constructor returns. A throwing constructor gets no destructor call, hence the clean-up here:
  // a first reader still joinable at its destruction would end the process.
  try {
    output_ = std::thread([this] { readOutput(); });
    errors_ = std::thread([this] { readErrors(); });
  } catch (...) {
    terminate();
    if (output_.joinable()) output_.join();
    child_.wait();
    throw;
  }
}

// One deadline covers both streams. The readers use child_ and wake_, so they are joined before
// any member goes; the handler must not destroy this object, since the output thread cannot join
// itself.
ExportHelper::~ExportHelper() {
  const Clock::time_point deadline = Clock::now() + kOutputEndWait;
  closeInput();
  // Both streams: a grandchild can hold the error stream open after the output has ended.
  if (!waitForReaders(deadline)) terminate();
  output_.join();
  errors_.join();
  child_.wait();
}

bool ExportHelper::send(std::string_view json, std::vector<float> samples) {
  // Encoded before the lock is taken, so a large copy does not hold up other senders. The lock
  // then keeps two frames from mixing their bytes.
  const std::vector<std::byte> frame = encodeHelperFrame(json, samples);
  samples = {};
  std::lock_guard lock(writeMutex_);
  return child_.write(frame.data(), frame.size());
}

void ExportHelper::closeInput() {
  std::lock_guard lock(writeMutex_);
  child_.closeInput();
}

bool ExportHelper::waitForOutputEnd(Clock::time_point deadline) {
  std::unique_lock lock(stateMutex_);
  return stateChanged_.wait_until(lock, deadline, [&] { return outputEnded_; });
}

bool ExportHelper::waitForReaders(Clock::time_point deadline) {
  std::unique_lock lock(stateMutex_);
  return stateChanged_.wait_until(lock, deadline, [&] { return outputEnded_ && errorsEnded_; });
}

ExportHelper::Clock::time_point ExportHelper::lastMessageTime() const {
  std::lock_guard lock(stateMutex_);
  return lastMessageTime_;
}

bool ExportHelper::waitExited(Clock::time_point deadline) { return child_.waitUntil(deadline).has_value(); }

std::int32_t ExportHelper::exitCode() { return child_.wait(); }

void ExportHelper::terminate() {
  child_.kill();
  wake_.signal();
}

std::string ExportHelper::stderrTail() const {
  std::lock_guard lock(stateMutex_);
  std::string text;
  for (const std::string& line : stderrTail_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void ExportHelper::readOutput() {
  core::setThreadName("tso.helper.out");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  HelperFrameReader reader([this](std::byte* buffer, std::size_t count) {
    return child_.read(core::ChildProcess::Stream::out, buffer, count, wake_);
  });
  while (std::optional<HelperFrame> frame = reader.next()) {
    {
      // Stamped before the handler runs, so a slow handler does not shift the time. The lock is
      // released first, which lets the handler call lastMessageTime or stderrTail without blocking
      // itself.
      std::lock_guard lock(stateMutex_);
      lastMessageTime_ = Clock::now();
    }
    try {
      if (onMessage_) onMessage_(std::move(frame->json), std::move(frame->samples));
    } catch (const std::exception& error) {
      // Escaping this thread would end the process.
      core::log(core::LogLevel::error, std::string("the export helper's message was not handled: ") + error.what());
    }
  }
  {
    // Set under the lock, so that a waiter between its check and its sleep cannot miss the
    // notification.
    std::lock_guard lock(stateMutex_);
    outputEnded_ = true;
  }
  stateChanged_.notify_all();
}

void ExportHelper::readErrors() {
  core::setThreadName("tso.helper.err");
  child_.readLines(core::ChildProcess::Stream::err, wake_, [this](std::string line) {
    // A line no application could show in a failure's text is kept cut as the frames' texts are.
    std::string kept = withLengthCut(line, kLongestHelperText);
    std::lock_guard lock(stateMutex_);
    stderrTail_.push_back(std::move(kept));
    while (stderrTail_.size() > kStderrLines) stderrTail_.pop_front();
  });
  {
    std::lock_guard lock(stateMutex_);
    errorsEnded_ = true;
  }
  stateChanged_.notify_all();
}

}  // namespace tessaro::audio_engine::host
