#pragma once
// The analysis program's worker session: connects to the host's pipe, answers the host's messages
// (pings, module checks, job starts and cancels, shutdown, memory release, the current user), plans
// every job on a thread of its own, runs the modules on lanes (one thread per module instance) and
// sends progress, results, errors and job completions back. A watchdog ends the session when the
// host stays silent. run() returns the exit code: 0 after Shutdown, 1 when the channel failed, 2
// when the watchdog fired.
//
// Jobs are planned (their audio decoded) only a few at a time, one more than the largest lane has
// instances: later jobs wait with nothing decoded until one of those completes, so the audio held
// stays bounded by the lanes whatever the host queues.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/channel.h"
#include "analysis/ipc/job_config.h"
#include "analysis/worker/job_error_report.h"
#include "analysis/worker/module.h"
#include "analysis/worker/module_factory.h"
#include "analysis/worker/watchdog.h"

namespace tessaro::inference::worker {

struct WorkerSessionConfig {
  std::string sessionId;
  std::string pipeName;
  std::string modelsDir;
  ComputeDevice device = ComputeDevice::OnnxCpu;
  std::int32_t watchdogTimeoutMs = 20000;
  std::int32_t laneConcurrency = 1;
  std::unordered_map<std::string, std::int32_t> laneConcurrencyByModule;
  std::function<void(const std::string&)> onUserChanged;
  std::function<void(const JobErrorReport&)> onJobError;
  // The machine's total memory in bytes, which caps lanes of modules with a model; 0: unknown.
  std::uint64_t totalMemoryBytes = 0;
  // Audio longer than this runs its modules one at a time, and is not kept in the decode cache.
  double longAudioSeconds = 1800.0;
  // How long a stopping session waits for the tasks and decodes still running (all are cancelled)
  // before it leaves them; leftWorkRunning() then tells the caller to end the process.
  std::int32_t stopGraceMs = 500;
};

class WorkerSession : public ipc::ChannelDelegate {
 public:
  using SharedBuffer = std::shared_ptr<audio::AudioBuffer>;

  WorkerSession(WorkerSessionConfig config, std::int32_t fftBackend, std::vector<std::unique_ptr<IModule>> modules,
                ModuleFactory factory);
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;
  ~WorkerSession() override;

  // Runs the session on the calling thread until it stops. Lets the IpcError of the connection
  // pass out.
  std::int32_t run();

  void onMessage(std::span<const std::uint8_t> payload) override;
  void onDisconnected() override;

  // True when run() returned while cancelled tasks or decodes still ran: destroying the session
  // would wait for them, so the process should end without that.
  bool leftWorkRunning() const noexcept { return leftWorkRunning_.load(); }

  // Module names that have a lane.
  std::vector<std::string> laneNames() const;
  // The number of instances a lane gets when it starts.
  std::int32_t laneInstanceCount(const std::string& name) const;

 private:
  struct JobContext;
  struct Lane;
  struct LaneTask;
  struct PlannedTask;
  struct PlanRecord;
  struct DecodeCacheEntry {
    std::string path;
    std::int32_t rate = 0;
    bool keepsChannels = false;
    SharedBuffer buffer;
    std::int64_t lastUsed = 0;
  };

  // Messages.
  void handleInitModule(std::span<const std::uint8_t> payload);
  void handleCancel(std::span<const std::uint8_t> payload);
  void handleReleaseMemory();
  void handleSetUser(std::span<const std::uint8_t> payload);
  void cancelAll();
  void send(const std::vector<std::uint8_t>& payload);
  void sendProgress(std::uint32_t jobId, const std::string& name, int percent);
  void sendModuleResult(std::uint32_t jobId, const std::string& module, const std::string& text);
  void sendModuleError(std::uint32_t jobId, const std::string& module, const std::string& message);
  void sendJobComplete(std::uint32_t jobId);

  // Jobs.
  void handleJobStart(std::span<const std::uint8_t> payload);
  // Under the planner mutex: the record's planning thread, or a place in the queue of waiting jobs.
  void admitJob(PlanRecord record);
  void startPlanner(PlanRecord record);
  // A planned job completed: the next waiting job, if any, gets its planning thread.
  void releasePlanSlot();
  bool dropWaitingJob(std::uint32_t jobId);
  void planJob(PlanRecord record);
  void finishModule(const std::shared_ptr<JobContext>& job);
  void reportJobError(std::uint32_t jobId, const std::string& code, const std::string& module, ComputeDevice device,
                      const std::string& message, const std::string& audioPath);
  void stopPlanners();
  void logRetention(const char* tag);

  // Decoded audio.
  audio::AudioBuffer* decodeCache(JobContext& job, std::int32_t rate, bool keepChannels, bool fromBlock,
                                  const std::string& path, const float* samples, std::int32_t frames,
                                  std::int32_t channels, std::int32_t sampleRate, std::function<void(float)> progress,
                                  std::function<bool()> cancelled);
  void evictDecodeCache(const std::string& path, std::int32_t rate);
  void releaseTaskAudio(JobContext& job, const LaneTask& task);

  // Work that a stop waits for: planning threads and running lane tasks.
  struct BusyScope;
  bool waitUntilIdle(std::chrono::milliseconds limit);

  // Lanes.
  void startLanes();
  void stopLanes();
  void laneLoop(Lane& lane, std::size_t index);
  void runLaneTask(Lane& lane, std::size_t index, LaneTask task);
  bool loadInstance(Lane& lane, std::size_t index, const LaneTask& task, ComputeDevice device);
  void markCoreMlGpuFailed(const std::string& name);

  // Progress.
  void setProgressWeights(JobContext& job, const std::vector<PlannedTask>& tasks);
  void reportProgress(JobContext& job, const std::string& name, float fraction);

  std::vector<DecodeCacheEntry> decodeCacheEntries_;
  std::mutex decodeCacheMutex_;
  std::set<std::pair<std::string, std::string>> reportedErrors_;
  std::mutex reportedErrorsMutex_;
  WorkerSessionConfig config_;
  std::int32_t fftBackend_;
  ModuleFactory factory_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;
  std::mutex activeJobsMutex_;
  std::unordered_map<std::uint32_t, std::weak_ptr<JobContext>> activeJobs_;
  std::mutex plannerMutex_;
  std::unordered_map<std::uint32_t, std::thread> planners_;
  std::vector<std::uint32_t> finishedPlanners_;
  std::uint32_t nextPlannerKey_ = 1;
  std::list<PlanRecord> waitingPlans_;  // list: the record is incomplete here
  std::int32_t plannedJobs_ = 0;
  std::int32_t planSlots_ = 2;
  std::unique_ptr<ipc::Channel> channel_;
  Watchdog watchdog_;
  std::mutex sendMutex_;
  std::atomic<std::int32_t> exitCode_{0};
  std::atomic<bool> running_{true};
  std::mutex busyMutex_;
  std::condition_variable busyChanged_;
  std::int32_t busy_ = 0;
  std::atomic<bool> leftWorkRunning_{false};
  std::mutex coreMlFailedMutex_;
  std::set<std::string> coreMlFailed_;
};

}  // namespace tessaro::inference::worker
