// Lanes: one thread per module instance taking the lane's tasks in order, the one-at-a-time turn of
// long jobs, loading on first use and for another device.
#include <chrono>

#include "analysis/ipc/exception.h"
#include "analysis/ml/model_path.h"
#include "analysis/worker/process_memory.h"
#include "analysis/worker/worker_session_state.h"

namespace tessaro::inference::worker {
namespace {

// Runs the queued tasks on lanes, where each thread owns one module instance and instances of a
// lane share its queue. laneLoop takes a task and runLaneTask loads the instance if needed, waits
// for the task's turn when the job is long, analyses, sends the result and counts the task off
// through finishModule. A failed run on an accelerated CoreML device is repeated once on the
// CoreML CPU. Turns live in the job under its stateMutex, since the tasks they order sit on
// different lanes.
bool isCoreMlAccelerated(ComputeDevice device) {
  return device == ComputeDevice::CoreMlGpu || device == ComputeDevice::CoreMlAne;
}

}  // namespace

// The module's own setting wins over the general one, and anything below 2 gives 1. A lane with a
// model is held to one instance on machines below 12288 MiB: 8192 MiB gives 1, while 12288 MiB
// gives the number asked for. A total of 0 is unknown and sets no limit.
std::int32_t WorkerSession::laneInstanceCount(const std::string& name) const {
  const auto mapped = config_.laneConcurrencyByModule.find(name);
  const std::int32_t asked = mapped != config_.laneConcurrencyByModule.end() ? mapped->second : config_.laneConcurrency;
  if (asked < 2) return 1;
  const std::uint64_t totalMiB = config_.totalMemoryBytes / 1048576;
  if (!ml::lookupModelPath(config_.modelsDir, name).empty() && totalMiB >= 1 && totalMiB <= 12287) {
    logWarn("{} GB of memory: lane {} runs 1 instance, not the {} asked for", (totalMiB + 512) / 1024, name, asked);
    return 1;
  }
  return asked;
}

void WorkerSession::startLanes() {
  for (auto& [name, lanePointer] : lanes_) {
    Lane& lane = *lanePointer;
    const std::int32_t count = laneInstanceCount(name);
    if (count > 1 && factory_) {
      // Instances are complete before the threads start, as growing the vector later would move
      // elements the threads are reading. If the factory returns null, the lane runs with what it
      // has.
      while (static_cast<std::int32_t>(lane.instances.size()) < count) {
        std::unique_ptr<IModule> instance = factory_(name);
        if (!instance) break;
        lane.instances.push_back(std::move(instance));
      }
    }
    const std::size_t instances = lane.instances.size();
    {
      const std::lock_guard lock(plannerMutex_);
      // Uses the instances really created: a largest lane of 3 gives 4 slots, so one job can be
      // planned ahead while three run.
      planSlots_ = std::max(planSlots_, static_cast<std::int32_t>(instances) + 1);
    }
    lane.currentJob = std::make_unique<std::atomic<std::uint32_t>[]>(instances);
    lane.releaseRequested = std::make_unique<std::atomic<bool>[]>(instances);
    lane.loadedFor = std::make_unique<ComputeDevice[]>(instances);
    for (std::size_t i = 0; i < instances; ++i) {
      lane.currentJob[i].store(0);
      lane.releaseRequested[i].store(false);
    }
    logInfo("Lane {} started with {} instance(s)", name, instances);
    for (std::size_t i = 0; i < instances; ++i) lane.threads.emplace_back([this, &lane, i] { laneLoop(lane, i); });
  }
}

// running_ must already be false, or the woken threads would wait again and the join would hang. A
// thread waiting for its turn wakes on the job's cancel, not on running_, so long jobs must be
// cancelled first too.
void WorkerSession::stopLanes() {
  for (auto& [name, lane] : lanes_) {
    // Taking the mutex before notifying closes the gap between a thread's check of running_ and
    // its sleep. All lanes are woken before the first join, so they wind down together.
    const std::lock_guard lock(lane->mutex);
    lane->queue.clear();
    lane->wake.notify_all();
  }
  for (auto& [name, lane] : lanes_) {
    for (std::thread& thread : lane->threads) {
      if (thread.joinable()) thread.join();
    }
    lane->threads.clear();
  }
}

void WorkerSession::laneLoop(Lane& lane, std::size_t index) {
  while (running_.load()) {
    std::unique_lock lock(lane.mutex);
    lane.wake.wait(lock, [&] { return !running_.load() || !lane.queue.empty() || lane.releaseRequested[index].load(); });
    if (!running_.load()) return;
    // Queued tasks go before a memory release, which waits until the queue is empty. The unload
    // then happens on the instance's own thread, between tasks.
    if (!lane.queue.empty()) {
      LaneTask task = std::move(lane.queue.front());
      lane.queue.pop_front();
      lock.unlock();
      runLaneTask(lane, index, std::move(task));
      continue;
    }
    lock.unlock();
    IModule& instance = *lane.instances[index];
    if (lane.releaseRequested[index].exchange(false) && instance.isLoaded()) {
      instance.unload();
      logInfo("[mem] released {} instance {} — footprint {} MB", lane.name, index, toMiB(processMemory().privateBytes));
    }
  }
}

void WorkerSession::runLaneTask(Lane& lane, std::size_t index, LaneTask task) {
  const BusyScope busy(*this);
  const std::shared_ptr<JobContext> job = task.job;
  IModule& instance = *lane.instances[index];
  lane.currentJob[index].store(job->jobId);
  const std::int32_t turn = job->oneAtATime && instance.needsAudio() ? task.turn : -1;
  bool held = false;
  // Erases the turn whether or not it was reached, so a task that fails to load does not block
  // those behind it: with turns 0, 1, 2, losing 1 lets 2 follow 0. turnHeld is cleared just by its
  // holder, or another task's turn would end early.
  const auto leaveTurn = [&] {
    if (turn < 0) return;
    {
      const std::lock_guard lock(job->stateMutex);
      job->pendingTurns.erase(turn);
      if (held) job->turnHeld = false;
    }
    job->turnChanged.notify_all();
  };

  // A cancelled task skips the work but still counts down and gives up its turn below.
  if (running_.load() && !job->cancelled.load()) {
    sendProgress(job->jobId, lane.name, 0);
    ComputeDevice device = task.device;
    try {
      // loadedFor holds the device asked for, which may differ from the one the instance reports.
      // Comparing with the reported one would reload for each task after a fallback.
      if (!instance.isLoaded() || lane.loadedFor[index] != device) {
        // On false, loadInstance has already counted the task off, so just the turn is left to
        // give up.
        if (!loadInstance(lane, index, task, device)) {
          leaveTurn();
          return;
        }
        if (isCoreMlAccelerated(device) && !(instance.isLoaded() && instance.loadedDevice() == device)) {
          markCoreMlGpuFailed(lane.name);
        }
      }
      // The model is loaded before this wait, so loading can overlap another task's turn. planJob
      // entered the job's turns before queueing, so the lowest pending one is known here.
      if (turn >= 0) {
        std::unique_lock lock(job->stateMutex);
        job->turnChanged.wait(lock, [&] {
          return job->cancelled.load() ||
                 (!job->turnHeld && !job->pendingTurns.empty() && *job->pendingTurns.begin() == turn);
        });
        job->turnHeld = true;
        held = true;
        if (task.decodeOnLane) {
          task.buffer = decodeCache(*job, task.rate, false, false, job->audioPath, nullptr, 0, 0, 0, nullptr, nullptr);
        }
      } else if (task.decodeOnLane) {
        // Lanes may derive buffers for the same job at once. The lock guards audioCache, and a
        // second task at the same rate finds the first one's buffer.
        const std::lock_guard lock(job->stateMutex);
        task.buffer = decodeCache(*job, task.rate, false, false, job->audioPath, nullptr, 0, 0, 0, nullptr, nullptr);
      }
      logInfo("Job {} running {} ({})", job->jobId, lane.name, computeDeviceName(device));
      const auto started = std::chrono::steady_clock::now();
      const ProgressFunction progress = [this, job, name = lane.name](int percent) {
        reportProgress(*job, name, static_cast<float>(percent) / 100.0f);
      };
      const auto analyse = [&] {
        return instance.needsAudio() ? instance.analyze(*task.buffer, progress) : instance.analyzeFile(job->audioPath, progress);
      };
      std::string result;
      try {
        result = analyse();
      } catch (const std::exception& error) {
        // A retry makes sense just when the run really was on the accelerated device and the job
        // is still wanted; otherwise the error goes to the outer handler.
        if (!isCoreMlAccelerated(device) || !instance.isLoaded() || instance.loadedDevice() != device ||
            job->cancelled.load() || !running_.load()) {
          throw;
        }
        logWarn("Job {} {} failed on {} ({}); retrying on CoreML CPU", job->jobId, lane.name, computeDeviceName(device),
                error.what());
        if (dynamic_cast<const ModelOutputError*>(&error) != nullptr) {
          reportJobError(job->jobId, "MODEL_OUTPUT_INVALID", lane.name, device,
                         std::string(error.what()) + " (retried on coreml-cpu)", job->audioPath);
        }
        markCoreMlGpuFailed(lane.name);
        // Changing device here also makes a second failure be reported under the CPU.
        device = ComputeDevice::CoreMlCpu;
        if (!loadInstance(lane, index, task, device)) {
          leaveTurn();
          return;
        }
        result = analyse();
      }
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      logInfo("Job {} {} done in {}ms", job->jobId, lane.name, elapsed);
      sendModuleResult(job->jobId, lane.name, result);
      const ProcessMemory memory = processMemory();
      logInfo("[mem] job {} {} done — footprint={} MB, rss={} MB, mallocUsed={} MB ({} blocks)", job->jobId, lane.name,
              toMiB(memory.privateBytes), toMiB(memory.workingSetBytes), 0, 0);
    } catch (const std::exception& error) {
      const std::string code = errorCodeOf(error);
      logError("Job {} module {} failed ({}): {} — {}", job->jobId, lane.name, code, error.what(),
               job->audioPath.empty() ? "in-memory audio" : job->audioPath);
      sendModuleError(job->jobId, lane.name, code + ": " + lane.name + ": " + error.what());
      // After a cancel or stop, the host still gets the module error, but no error report is made.
      if (!job->cancelled.load() && running_.load()) {
        reportJobError(job->jobId, code, lane.name, device, error.what(), job->audioPath);
      }
    }
    reportProgress(*job, lane.name, 1.0f);
    // The per-rate counts are filled in for one-at-a-time jobs, so other jobs keep their buffers
    // until finishModule clears them.
    if (held) releaseTaskAudio(*job, task);
  }
  lane.currentJob[index].store(0);
  finishModule(job);
  // Comes after releaseTaskAudio, so the next turn starts with this task's audio already given up.
  leaveTurn();
}

// When prepare fails, this sends the error and finishes the task itself; a caller that also called
// finishModule would count it twice and complete the job early. An exception from load passes to
// the caller instead, which does the finishing.
bool WorkerSession::loadInstance(Lane& lane, std::size_t index, const LaneTask& task, ComputeDevice device) {
  IModule& instance = *lane.instances[index];
  // The old model goes first, so this instance does not hold two at once.
  if (instance.isLoaded()) instance.unload();
  instance.load(config_.modelsDir, device);
  lane.loadedFor[index] = device;
  if (instance.prepare(fftBackend_)) return true;
  // Left loaded, the unprepared instance would run the next task of this device as it is.
  instance.unload();
  const std::shared_ptr<JobContext>& job = task.job;
  sendModuleError(job->jobId, lane.name, "MODULE_INIT_FAILED: Module init failed: " + lane.name);
  reportJobError(job->jobId, "MODULE_INIT_FAILED", lane.name, device, "Module init failed: " + lane.name, job->audioPath);
  lane.currentJob[index].store(0);
  finishModule(job);
  return false;
}

void WorkerSession::markCoreMlGpuFailed(const std::string& name) {
  const std::lock_guard lock(coreMlFailedMutex_);
  // Instances of one lane can fail at the same time; the insert lets one of them log.
  if (coreMlFailed_.insert(name).second) {
    logWarn("CoreML GPU failed for {}; it runs on CoreML CPU for the rest of the session", name);
  }
}

}  // namespace tessaro::inference::worker
