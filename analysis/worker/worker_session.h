#pragma once
// The analysis program's worker session: connects to the host's pipe, answers the host's messages
// (pings, module checks, job starts and cancels, shutdown, memory release, the current user), plans
// every job on a thread of its own, runs the modules on lanes (one thread per module instance) and
// sends progress, results, errors and job completions back. A watchdog ends the session when the
// host stays silent. run() returns the exit code: 0 after Shutdown, 1 when the channel failed, 2
// when the watchdog fired.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
  void planJob(PlanRecord record);
  void finishModule(const std::shared_ptr<JobContext>& job);
  void reportJobError(std::uint32_t jobId, const std::string& code, const std::string& module, ComputeDevice device,
                      const std::string& message, const std::string& audioPath);
  void stopPlanners();
  void logRetention(const char* tag);

  // Decoded audio.
  audio::AudioBuffer* decodeCache(JobContext& job, std::int32_t rate, bool keepChannels, bool fromBlock,
                                  const std::string& path, const std::vector<float>* samples, std::int32_t frames,
                                  std::int32_t channels, std::int32_t sampleRate, std::function<void(float)> progress);
  void evictDecodeCache(const std::string& path, std::int32_t rate);
  void releaseTaskAudio(JobContext& job, const LaneTask& task);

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
  std::unique_ptr<ipc::Channel> channel_;
  Watchdog watchdog_;
  std::mutex sendMutex_;
  std::atomic<std::int32_t> exitCode_{0};
  std::atomic<bool> running_{true};
  std::mutex coreMlFailedMutex_;
  std::set<std::string> coreMlFailed_;
};

}  // namespace tessaro::inference::worker
