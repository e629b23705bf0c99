#pragma once
// The worker session's inner records, shared by its source files: one job's state, a lane with its
// instances and queue, and what the planning thread hands on.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/logger.h"
#include "analysis/worker/worker_session.h"

namespace tessaro::inference::worker {

struct WorkerSession::JobContext {
  std::uint32_t jobId = 0;
  std::string audioPath;  // empty for audio from a block
  std::unordered_map<std::int32_t, SharedBuffer> audioCache;
  std::atomic<std::int32_t> remaining{0};
  std::atomic<bool> cancelled{false};
  bool oneAtATime = false;

  std::mutex stateMutex;
  std::condition_variable turnChanged;
  std::set<std::int32_t> pendingTurns;
  bool turnHeld = false;
  std::int32_t keepChannelsRemaining = 0;
  std::unordered_map<std::int32_t, std::int32_t> tasksPerRate;

  std::mutex progressMutex;
  std::map<std::string, float> progress;
  std::map<std::string, double> weights;
  std::map<std::string, std::int32_t> lastSent;
  std::int32_t lastJobPercent = -1;
};

struct WorkerSession::LaneTask {
  std::shared_ptr<JobContext> job;
  audio::AudioBuffer* buffer = nullptr;
  ComputeDevice device = ComputeDevice::OnnxCpu;
  std::int32_t rate = 0;
  bool keepChannels = false;
  std::int32_t turn = -1;
  bool decodeOnLane = false;
};

struct WorkerSession::PlannedTask {
  Lane* lane = nullptr;
  audio::AudioBuffer* buffer = nullptr;
  ComputeDevice device = ComputeDevice::OnnxCpu;
  std::int32_t rate = 0;
  bool keepChannels = false;
  std::int32_t turn = -1;
  bool decodeOnLane = false;
};

struct WorkerSession::PlanRecord {
  std::shared_ptr<JobContext> job;
  std::vector<ipc::JobEntry> entries;
  bool fromBlock = false;
  std::string audioPath;
  ipc::BlockAudio block;  // mapped while the job waits and plans
  bool keepChannels = false;
  std::uint32_t plannerKey = 0;
};

struct WorkerSession::Lane {
  std::string name;
  std::vector<std::unique_ptr<IModule>> instances;
  std::unique_ptr<std::atomic<std::uint32_t>[]> currentJob;
  std::unique_ptr<std::atomic<bool>[]> releaseRequested;
  // The device each instance was last loaded for: a module may run on another one (a device its
  // model cannot use is lowered), and only a task asking for another device reloads it. Each slot
  // is its instance's thread's own.
  std::unique_ptr<ComputeDevice[]> loadedFor;
  std::deque<LaneTask> queue;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::thread> threads;
};

struct WorkerSession::BusyScope {
  explicit BusyScope(WorkerSession& session) : session(session) {
    const std::lock_guard lock(session.busyMutex_);
    ++session.busy_;
  }
  ~BusyScope() {
    {
      const std::lock_guard lock(session.busyMutex_);
      --session.busy_;
    }
    session.busyChanged_.notify_all();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  WorkerSession& session;
};

template <typename... Args>
void logInfo(std::string_view format, const Args&... args) {
  Logger::instance().log(Logger::Level::Info, format, args...);
}
template <typename... Args>
void logWarn(std::string_view format, const Args&... args) {
  Logger::instance().log(Logger::Level::Warn, format, args...);
}
template <typename... Args>
void logError(std::string_view format, const Args&... args) {
  Logger::instance().log(Logger::Level::Error, format, args...);
}

std::int64_t steadyNanos();

}  // namespace tessaro::inference::worker
