#pragma once
// The JavaScript class Worker: one analysis program per object. analyze/loadAudio hand it a track
// (a file path, or samples through an audio block) and return a promise; the program's messages are
// queued by the channel's reader thread and turned into onProgress/onResult calls and settled
// promises by the Worker's monitor thread, which passes every 50 ms and pings the program while jobs
// are open.
#include <napi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "addon-common/environment_end.h"
#include "analysis-addon/process/process_handle.h"
#include "analysis/ipc/shared_memory.h"

namespace tessaro::inference::addon {

class WorkerWrapper : public Napi::ObjectWrap<WorkerWrapper> {
 public:
  static Napi::Function defineClass(Napi::Env env);

  explicit WorkerWrapper(const Napi::CallbackInfo& info);
  ~WorkerWrapper() override;

 private:
  struct PendingMessage {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
  };
  struct JobState;

  Napi::Value analyze(const Napi::CallbackInfo& info);
  Napi::Value ping(const Napi::CallbackInfo& info);
  Napi::Value shutdown(const Napi::CallbackInfo& info);
  Napi::Value releaseMemory(const Napi::CallbackInfo& info);
  Napi::Value setUser(const Napi::CallbackInfo& info);
  Napi::Value cancel(const Napi::CallbackInfo& info);
  Napi::Value isAlive(const Napi::CallbackInfo& info);
  Napi::Value getPid(const Napi::CallbackInfo& info);

  void queueMessage(std::span<const std::uint8_t> payload);
  void monitorLoop();
  void handleMessage(const PendingMessage& message);
  void finalizeJob(std::unique_ptr<JobState> job);
  void failAllJobs(const std::string& message);
  // Joins the monitor thread, gives back the open jobs' functions and ends the program with its
  // channel's reader thread: at the object's end, or at its environment's, whichever comes first.
  void stopProgram();

  std::unique_ptr<manager::ProcessHandle> process_;
  std::thread monitorThread_;
  std::atomic<bool> stopping_{false};
  std::mutex queueMutex_;
  std::vector<PendingMessage> pendingMessages_;
  std::mutex jobsMutex_;
  std::unordered_map<std::uint32_t, std::unique_ptr<JobState>> jobs_;
  std::atomic<std::uint32_t> lastJobId_{0};
  std::optional<::addon::EnvironmentEndWatch> environmentEnd_;
};

// An Error with the whole message, its "code" and, when given, its "module".
Napi::Error makeAnalysisError(Napi::Env env, const std::string& message, const std::string& module = "");

}  // namespace tessaro::inference::addon
