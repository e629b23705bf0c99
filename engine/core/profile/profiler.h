#pragma once
// The performance profiler, the engine session's handle on a profile: starting it starts a trace
// recording with a CPU monitor sampling every 200 ms; while it runs, or when it finishes, it gives
// the profile summary of the CPU view of what was recorded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/core/cpu/cpu_monitor.h"

namespace tessaro::audio_engine::profile {

class Profiler {
 public:
  // Makes the CPU monitor of a profile; replaced in tests.
  using MonitorFactory = std::unique_ptr<core::cpu::Monitor> (*)(std::int64_t intervalMs);
  static constexpr std::int64_t kIntervalMs = 200;

  explicit Profiler(MonitorFactory makeMonitor = nullptr);
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  // Ends a running profile: monitor stopped, recording stopped and discarded.
  ~Profiler();

  // False, changing nothing, while a profile or any other trace recording runs. A monitor that
  // cannot start ends and discards the recording again before its error propagates.
  bool start();
  bool running();
  // The profile so far; {} when not running. Members of an extra object go into the run
  // description.
  nlohmann::json snapshot(const nlohmann::json& extra);
  // Stops monitor and recording, reports, frees the recorded events; {} when not running.
  nlohmann::json finish(const nlohmann::json& extra);

 private:
  nlohmann::json report(const core::cpu::Recording& recording, const nlohmann::json& extra);

  std::mutex lock_;
  MonitorFactory makeMonitor_;
  std::unique_ptr<core::cpu::Monitor> monitor_;
  std::int64_t startTime_ = 0;
  nlohmann::json lastView_ = nlohmann::json::object();
};

// Writes the current recording as a Chrome trace file (core::trace::writeChromeTrace); throws
// std::runtime_error "cannot write the trace to <path>". Needs no profiler and takes none's lock.
void writeChromeTrace(const std::filesystem::path& path, std::string_view processName);

}  // namespace tessaro::audio_engine::profile
