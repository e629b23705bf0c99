/*
 * A queue under a mutex, emptied in order by one thread: send adds a text, run writes it to the
 * helper, and waitWritten waits until nothing is left. The helper is held by reference and must
 * outlive this object.
 */
#include "engine/host/helper/helper_input_writer.h"

#include <stdexcept>
#include <utility>

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::host {

HelperInputWriter::HelperInputWriter(ExportHelper& helper) : helper_(helper) {
  thread_ = std::thread([this] { run(); });
}

HelperInputWriter::~HelperInputWriter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // With nothing left to write, the helper is not terminated here.
    if (writing_ || !queue_.empty()) helper_.terminate();
  }
  changed_.notify_all();
  thread_.join();
}

void HelperInputWriter::send(std::string text) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
  }
  changed_.notify_all();
}

bool HelperInputWriter::waitWritten(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Both are needed: a text being written has already left the queue.
  return changed_.wait_until(lock, deadline, [&] { return queue_.empty() && !writing_; });
}

void HelperInputWriter::run() {
  core::setThreadName("tso.helper.in");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    // Waking to an empty queue means ending_ is set; texts still queued are tried first.
    if (queue_.empty()) return;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // Unlocked during the write, so that a write that blocks holds up neither send nor the
    // destructor.
    lock.unlock();
    try {
      helper_.send(text, {});
    } catch (const std::length_error&) {
      // A text the frames cannot carry: the helper then never finishes, which the session catches.
    }
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace tessaro::audio_engine::host
