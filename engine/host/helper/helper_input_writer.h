#pragma once
// What the session sends the export helper (the preface, the render, a cancel), written on a thread
// of its own, "tso.helper.in": a helper that does not read its input then never holds the render
// thread, which keeps watching for silence, cancels and the session's stop, and ends the helper,
// which ends a write that waits.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/export/helper/export_helper.h"

namespace tessaro::audio_engine::host {

class HelperInputWriter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HelperInputWriter(ExportHelper& helper);
  // A write that still waits is ended with the helper; then the thread is joined.
  ~HelperInputWriter();
  HelperInputWriter(const HelperInputWriter&) = delete;
  HelperInputWriter& operator=(const HelperInputWriter&) = delete;

  // Queues one text; a text that cannot be written (the helper is gone, or it needs a frame over
  // 4 GB) is dropped: the session's watch of the helper catches what follows.
  void send(std::string text);
  // Whether everything queued has been written, or has failed, by the deadline.
  bool waitWritten(Clock::time_point deadline);

 private:
  void run();

  ExportHelper& helper_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::host
