#pragma once
// The CPU monitor: on a thread of its own, "tso.cpu", it samples at a fixed interval the CPU time
// of every thread of the process (the engine's and its libraries') and the engine's memory, and
// keeps the samples as a Recording. While a trace recording runs, each sample also records the
// counter "memory MB".
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/cpu/cpu_recording.h"
#include "engine/core/cpu/thread_source.h"

namespace tessaro::audio_engine::core::cpu {

class Monitor {
 public:
  // Starts the "tso.cpu" thread; throws std::system_error when it cannot be started.
  explicit Monitor(std::int64_t intervalMs, std::unique_ptr<ThreadSource> source = systemThreadSource());
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor();

  // While the thread runs, samples once on the calling thread; returns a copy of the recording.
  Recording snapshot();
  // Stops and joins the thread, takes a final sample and returns the recording, leaving an empty
  // one behind. Throws std::system_error (resource deadlock) on the "tso.cpu" thread itself.
  Recording stop();

 private:
  struct KnownThread {
    std::uint64_t startTime = 0;
    std::string description;
    std::string parentCategory;
    std::int64_t lastCpu = 0;
  };
  struct ThreadSample {
    std::uint64_t osThreadId = 0;
    std::uint64_t startTime = 0;
    std::int64_t cpuNanos = 0;
    const KnownThread* known = nullptr;
  };

  void run();
  void sample();
  void refreshThreads();
  void rescan();

  const std::int64_t intervalMs_;
  std::unique_ptr<ThreadSource> source_;

  std::mutex sampling_;  // one sample at a time; taken before data_
  std::map<std::uint64_t, KnownThread> known_;  // by thread id
  std::uint64_t refreshes_ = 0;
  bool rescanSoon_ = false;
  std::vector<ThreadSample> samples_;  // reused between samples

  std::mutex data_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Recording recording_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seriesOf_;  // (id, start) -> series

  std::thread thread_;
};

}  // namespace tessaro::audio_engine::core::cpu
