/*
 * Runs one profile at a time by pairing a CPU monitor with the process's trace recorder. A
 * non-null monitor_ is the mark of a running profile, and lock_ guards it together with startTime_
 * and lastView_. start begins the recording before the monitor; finish and the destructor stop the
 * monitor first, then the recording. snapshot and finish both build their result in report, which
 * reads the recorder, so events may be discarded only afterwards.
 */
#include "engine/core/profile/profiler.h"

#include <chrono>

#include "engine/core/trace/chrome_trace_writer.h"
#include "engine/core/threads/cpu_topology.h"
#include "engine/core/memory/memory_report.h"
#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/profile_summary.h"
#include "engine/core/profile/trace_report.h"
#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::profile {
namespace {

using json = nlohmann::json;

// The steady clock does not jump when the system time is changed, so differences between two
// readings are true durations.
std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<core::cpu::Monitor> systemMonitor(std::int64_t intervalMs) {
  return std::make_unique<core::cpu::Monitor>(intervalMs);
}

}  // namespace

Profiler::Profiler(MonitorFactory makeMonitor) : makeMonitor_(makeMonitor != nullptr ? makeMonitor : &systemMonitor) {}

Profiler::~Profiler() {
  std::lock_guard lock(lock_);
  // Without a monitor any recording in progress belongs to someone else and must be left alone.
  if (!monitor_) return;
  monitor_->stop();
  monitor_.reset();
  core::trace::stop();
  core::trace::discard();
}

bool Profiler::start() {
  std::lock_guard lock(lock_);
  if (monitor_ || core::trace::recording()) return false;
  // Measured now, on an idle machine, not later inside a report while the engine is busy.
  core::probeOverheadNanos();
  core::trace::start({core::trace::Mode::trace, std::nullopt, {}});
  try {
    monitor_ = makeMonitor_(kIntervalMs);
  } catch (...) {
    core::trace::stop();
    core::trace::discard();
    throw;
  }
  // Taken once the monitor exists, so the run's seconds leave out the overhead probe and the
  // setup.
  startTime_ = steadyNanos();
  return true;
}

bool Profiler::running() {
  std::lock_guard lock(lock_);
  return monitor_ != nullptr;
}

json Profiler::snapshot(const json& extra) {
  std::lock_guard lock(lock_);
  if (!monitor_) return json::object();
  return report(monitor_->snapshot(), extra);
}

json Profiler::finish(const json& extra) {
  std::lock_guard lock(lock_);
  if (!monitor_) return json::object();
  const core::cpu::Recording recording = monitor_->stop();
  monitor_.reset();
  core::trace::stop();
  json summary = report(recording, extra);
  core::trace::discard();
  return summary;
}

// The caller must hold lock_; it is not recursive, so locking here again would deadlock.
json Profiler::report(const core::cpu::Recording& recording, const json& extra) {
  const cpuview::Machine machine = cpuview::machineOfThisProcess();
  {
    // Passing false keeps the recorder's events, so a later snapshot or finish still covers the
    // run from its start. The inner block frees this copy of the trace before the summary is
    // built.
    const Trace trace = fromRecording(false);
    lastView_ = cpuview::analyze(recording, trace, machine);
  }
  json run = json::object();
  run["mode"] = "live";
  run["seconds"] = static_cast<double>(steadyNanos() - startTime_) / 1e9;
  run["peakResidentBytes"] = std::max<std::int64_t>(core::memory::peakResidentBytes(), 0);
  if (const std::uint64_t dropped = core::trace::droppedEvents(); dropped != 0) run["droppedEvents"] = dropped;
  if (extra.is_object()) {
    // Applied last, so an extra member named "mode" or "seconds" replaces the value set above.
    for (const auto& [name, value] : extra.items()) run[name] = value;
  }
  return cpuview::summarize(lastView_, run);
}

void writeChromeTrace(const std::filesystem::path& path, std::string_view processName) {
  core::trace::writeChromeTrace(path, processName);
}

}  // namespace tessaro::audio_engine::profile
