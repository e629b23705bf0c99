// Jobs: the JobStart message, the audio block, the planning thread, completion and error reports.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/messages.h"
#include "analysis/worker/process_memory.h"
#include "analysis/worker/worker_session_state.h"

namespace tessaro::inference::worker {
namespace {

// Takes a job from its start message to its completion. handleJobStart registers the job and
// admits it, either to a planning thread or to the waiting list; planJob decodes the audio and
// queues one task per usable module on the lanes; each lane task ends in finishModule, and the
// last one completes the job and frees its slot for the next waiting job. plannerMutex_ guards
// slots, waiting jobs and planning threads, while activeJobs_ has a mutex of its own and holds
// weak pointers, so records and tasks are what keep a job alive.
std::int32_t rateFor(const std::string& module) {
  if (module == "key") return 22050;
  if (module == "lyrics") return 16000;
  return 44100;
}

bool keepsChannels(const std::string& module) { return module == "fingerprint" || module == "audioview"; }

}  // namespace

void WorkerSession::handleJobStart(std::span<const std::uint8_t> payload) {
  const auto request = ipc::readJobStart(payload);
  if (!request) {
    logError("Invalid JobStart message");
    return;
  }
  const std::uint32_t jobId = request->jobId;
  const std::string& config = request->config;
  logInfo("Job {} started, config: {}", jobId, config);
  const std::string audioShm = ipc::extractJsonString(config, "audioShm");
  std::string audioPath = ipc::extractJsonString(config, "audioPath");
  std::vector<ipc::JobEntry> entries = ipc::extractJsonJobs(config);
  const bool fromBlock = !audioShm.empty();
  // A config that yields neither value is itself taken as the file path.
  if (audioShm.empty() && audioPath.empty()) audioPath = config;
  // Without a job list, each lane gets an entry; its empty device makes planJob use the session's
  // device.
  if (entries.empty()) {
    for (const auto& [name, lane] : lanes_) entries.push_back({name, ""});
  }

  ipc::BlockAudio block;
  if (fromBlock) {
    // Read before the job is registered or takes a slot, so a failure needs just the error and the
    // completion, with nothing to undo.
    try {
      block = ipc::readAudioBlock(audioShm, ipc::extractJsonString(config, "audioShmSize"));
    } catch (const std::exception& error) {
      const std::string text = error.what();
      logError("Job {} could not read the audio it was handed: {}", jobId, text);
      sendModuleError(jobId, "", "SHARED_MEMORY_FAILED: audio shared memory error: " + text);
      reportJobError(jobId, "SHARED_MEMORY_FAILED", "", config_.device, "audio shared memory error: " + text, "");
      sendJobComplete(jobId);
      return;
    }
  }

  auto job = std::make_shared<JobContext>();
  job->jobId = jobId;
  job->audioPath = fromBlock ? "" : audioPath;
  const bool keepChannels =
      std::any_of(entries.begin(), entries.end(), [](const ipc::JobEntry& entry) { return keepsChannels(entry.module); });
  {
    // Registered before admission: a planning thread that ends at once erases this entry, and
    // inserting it afterwards would leave a stale one behind.
    const std::lock_guard lock(activeJobsMutex_);
    activeJobs_[jobId] = job;
  }
  PlanRecord record;
  record.job = job;
  record.entries = std::move(entries);
  record.fromBlock = fromBlock;
  record.audioPath = fromBlock ? "" : audioPath;
  record.block = std::move(block);
  record.keepChannels = keepChannels;
  const std::lock_guard lock(plannerMutex_);
  admitJob(std::move(record));
}

void WorkerSession::admitJob(PlanRecord record) {
  // A slot is held from planning until the job completes, not just while decoding. With 2 slots
  // and two jobs running, a third waits here until one of them calls releasePlanSlot.
  if (plannedJobs_ < planSlots_) {
    ++plannedJobs_;
    startPlanner(std::move(record));
    return;
  }
  logInfo("Job {} waits: {} job(s) are planned or running", record.job->jobId, plannedJobs_);
  waitingPlans_.push_back(std::move(record));
}

void WorkerSession::startPlanner(PlanRecord record) {
  // Threads are keyed by a counter rather than the job id, so a repeated id cannot collide in
  // planners_.
  record.plannerKey = nextPlannerKey_++;
  const std::uint32_t key = record.plannerKey;
  std::thread planner([this, record = std::move(record)]() mutable { planJob(std::move(record)); });
  planners_.emplace(key, std::move(planner));
  // Joining under plannerMutex_ cannot deadlock, because a thread lists its key as its last use of
  // that mutex. The new thread cannot list its own key before it is in the map, since the caller
  // holds the mutex.
  for (const std::uint32_t finished : finishedPlanners_) {
    if (const auto found = planners_.find(finished); found != planners_.end()) {
      found->second.join();
      planners_.erase(found);
    }
  }
  finishedPlanners_.clear();
}

// Must run exactly once per admitted job: from planJob when nothing was queued, otherwise from the
// finishModule call that ends the job.
void WorkerSession::releasePlanSlot() {
  const std::lock_guard lock(plannerMutex_);
  --plannedJobs_;
  if (!running_.load() || waitingPlans_.empty()) return;
  PlanRecord next = std::move(waitingPlans_.front());
  waitingPlans_.pop_front();
  ++plannedJobs_;
  startPlanner(std::move(next));
}

// A waiting job has taken no slot, so plannedJobs_ stays as it is. The activeJobs_ entry and the
// completion message are left to the caller when this returns true.
bool WorkerSession::dropWaitingJob(std::uint32_t jobId) {
  const std::lock_guard lock(plannerMutex_);
  const auto found = std::find_if(waitingPlans_.begin(), waitingPlans_.end(),
                                  [&](const PlanRecord& record) { return record.job->jobId == jobId; });
  if (found == waitingPlans_.end()) return false;
  waitingPlans_.erase(found);
  return true;
}

void WorkerSession::planJob(PlanRecord record) {
  const BusyScope busy(*this);
  JobContext& job = *record.job;
  const auto stopped = [this, &job] { return job.cancelled.load() || !running_.load(); };
  // Moves the lower-rate modules to the end so that a 44100 Hz buffer exists when they are
  // reached. For key, fingerprint, lyrics the order becomes fingerprint, key, lyrics: the first
  // decodes, the other two are derived on their lanes. With key and lyrics alone, each is decoded
  // here at its own rate.
  std::stable_partition(record.entries.begin(), record.entries.end(), [](const ipc::JobEntry& entry) {
    return entry.module != "key" && entry.module != "lyrics";
  });
  std::vector<PlannedTask> tasks;
  for (const ipc::JobEntry& entry : record.entries) {
    if (stopped()) break;
    const auto found = lanes_.find(entry.module);
    if (found == lanes_.end()) {
      sendModuleError(job.jobId, entry.module, "MODULE_NOT_FOUND: Module not found: " + entry.module);
      reportJobError(job.jobId, "MODULE_NOT_FOUND", entry.module, config_.device, "Module not found: " + entry.module, "");
      continue;
    }
    Lane& lane = *found->second;
    const ComputeDevice device = entry.device.empty() ? config_.device : parseComputeDevice(entry.device);
    // Such a module gets no buffer, rate or turn; its lane hands it the file path instead.
    if (!lane.instances.empty() && !lane.instances.front()->needsAudio()) {
      tasks.push_back({&lane, nullptr, device, 0, false, -1, false});
      continue;
    }
    const std::int32_t rate = rateFor(entry.module);
    const bool taskKeepsChannels = keepsChannels(entry.module);
    // A lower rate is made from the 44100 Hz buffer on the module's own lane, beside the others.
    if (rate < 44100 && job.audioCache.count(44100) != 0) {
      tasks.push_back({&lane, nullptr, device, rate, taskKeepsChannels, -1, true});
      continue;
    }
    audio::AudioBuffer* buffer = nullptr;
    try {
      // Channels are kept if one module of the job needs them, even when this entry does not,
      // because later 44100 Hz modules receive this same buffer.
      buffer = decodeCache(job, rate, record.keepChannels && rate == 44100, record.fromBlock, record.audioPath,
                           record.block.samples(), record.block.frames, record.block.channels, record.block.sampleRate,
                           [this, &job](float fraction) { reportProgress(job, "decode", fraction); }, stopped);
    } catch (const std::exception& error) {
      if (stopped()) break;  // a cancelled decode: the job ends without its modules' errors
      std::string code = errorCodeOf(error);
      // The general code is narrowed to a decode failure; more specific codes pass unchanged. The
      // remaining modules are still planned.
      if (code == "ANALYSIS_FAILED") code = "DECODE_FAILED";
      logError("Job {} audio load failed for {} ({}): {}", job.jobId, entry.module, code, error.what());
      sendModuleError(job.jobId, entry.module, "audio load failed: " + code + ": " + error.what());
      continue;
    }
    if (!job.oneAtATime && buffer->durationSeconds() > config_.longAudioSeconds) {
      job.oneAtATime = true;
      logInfo("Job {} is {:.0f} s long; audio modules run one at a time", job.jobId, buffer->durationSeconds());
    }
    tasks.push_back({&lane, buffer, device, rate, taskKeepsChannels, -1, false});
  }
  // The block's samples are in the job's buffers now (or never will be): the mapping goes.
  record.block = {};

  const auto finishPlanning = [this, &record] {
    const std::lock_guard lock(plannerMutex_);
    finishedPlanners_.push_back(record.plannerKey);
  };
  // Nothing reaches a lane on this path, so finishModule will not run and the job has to be
  // completed here.
  if (tasks.empty() || stopped()) {
    {
      const std::lock_guard lock(activeJobsMutex_);
      activeJobs_.erase(job.jobId);
    }
    sendJobComplete(job.jobId);
    {
      const std::lock_guard lock(job.stateMutex);
      job.audioCache.clear();
    }
    // The slot goes before the key is listed. The other way round, startPlanner could find this
    // thread among the finished ones and make it join itself.
    releasePlanSlot();
    finishPlanning();
    return;
  }
  // Set before the first task is queued, as a lane may finish a task while the others are still
  // being pushed.
  job.remaining.store(static_cast<std::int32_t>(tasks.size()));
  setProgressWeights(job, tasks);

  if (job.oneAtATime) {
    // Tasks needing channels run first so the buffer can collapse to mono early, then lower rates,
    // then plain 44100 Hz tasks. With fingerprint, key and one plain task the turns are 0, 1, 2:
    // after turn 0 the buffer becomes mono, turn 1 derives 22050 Hz from it, and turn 2 releases
    // it.
    const auto rank = [](const PlannedTask& task) { return task.keepChannels ? 0 : task.rate < 44100 ? 1 : 2; };
    std::stable_sort(tasks.begin(), tasks.end(),
                     [&](const PlannedTask& a, const PlannedTask& b) { return rank(a) < rank(b); });
    const std::lock_guard lock(job.stateMutex);
    std::int32_t turn = 0;
    for (PlannedTask& task : tasks) {
      // Tasks that use no audio keep turn -1 and run beside the others.
      if (task.buffer == nullptr && !task.decodeOnLane) continue;
      task.turn = turn++;
      job.pendingTurns.insert(task.turn);
      ++job.tasksPerRate[task.rate];
      if (task.keepChannels) ++job.keepChannelsRemaining;
    }
  }
  // The job may complete on the lanes during this loop; record.job keeps its context alive until
  // this function returns.
  for (const PlannedTask& task : tasks) {
    const std::lock_guard lock(task.lane->mutex);
    task.lane->queue.push_back(
        {record.job, task.buffer, task.device, task.rate, task.keepChannels, task.turn, task.decodeOnLane});
    task.lane->wake.notify_one();
  }
  logRetention("jobStart");
  finishPlanning();
}

void WorkerSession::finishModule(const std::shared_ptr<JobContext>& job) {
  // fetch_sub returns the old value, so with three tasks the calls see 3, 2 and 1, and just the
  // last goes on. Failed and cancelled tasks must count down too, or the job would not complete.
  if (job->remaining.fetch_sub(1) != 1) return;
  std::size_t left = 0;
  {
    const std::lock_guard lock(activeJobsMutex_);
    activeJobs_.erase(job->jobId);
    left = activeJobs_.size();
  }
  logInfo("Job {} COMPLETE ({} job(s) still in flight)", job->jobId, left);
  sendJobComplete(job->jobId);
  {
    // The buffers are dropped before the slot is freed, so the next job does not start decoding
    // while this one still holds its audio.
    const std::lock_guard lock(job->stateMutex);
    job->audioCache.clear();
  }
  releasePlanSlot();
  logRetention("finishModule");
  const ProcessMemory memory = processMemory();
  logInfo("[mem] job {} done — footprint={} MB, rss={} MB, mallocUsed={} MB ({} blocks)", job->jobId,
          toMiB(memory.privateBytes), toMiB(memory.workingSetBytes), 0, 0);
}

void WorkerSession::reportJobError(std::uint32_t jobId, const std::string& code, const std::string& module,
                                   ComputeDevice device, const std::string& message, const std::string& audioPath) {
  if (!config_.onJobError || !isReportableCode(code)) return;
  {
    const std::lock_guard lock(reportedErrorsMutex_);
    // One report per code and module for the whole session; a repeat from another job or file is
    // dropped.
    if (!reportedErrors_.insert({code, module}).second) return;
  }
  JobErrorReport report;
  report.code = code;
  report.module = module;
  report.device = computeDeviceName(device);
  // The full path is replaced before the profile folder. In the other order the folder part would
  // already be a tilde and the path would no longer match.
  report.message = replaceAll(message, audioPath, "<file>");
  // The profile folder is HOME here when USERPROFILE is not set.
  const char* profile = std::getenv("USERPROFILE");
  if (profile == nullptr) profile = std::getenv("HOME");
  if (profile != nullptr) report.message = replaceAll(report.message, profile, "~");
  if (!audioPath.empty()) {
    report.fileExtension = fileExtensionOf(audioPath);
    struct stat info {};
    // If stat fails, the report keeps its default size.
    if (::stat(audioPath.c_str(), &info) == 0) report.fileSizeBytes = static_cast<std::uint64_t>(info.st_size);
  }
  report.jobId = static_cast<std::int32_t>(jobId);
  config_.onJobError(report);
}

// The threads are joined outside the lock because a planning thread still takes plannerMutex_ to
// finish. Waiting records are destroyed unplanned, and no message is sent for them here.
void WorkerSession::stopPlanners() {
  std::unordered_map<std::uint32_t, std::thread> planners;
  std::list<PlanRecord> waiting;
  {
    const std::lock_guard lock(plannerMutex_);
    planners.swap(planners_);
    finishedPlanners_.clear();
    waiting.swap(waitingPlans_);
  }
  for (auto& [key, thread] : planners) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerSession::logRetention(const char* tag) {
  std::size_t inFlight = 0;
  std::size_t entries = 0;
  {
    const std::lock_guard lock(activeJobsMutex_);
    entries = activeJobs_.size();
    // Entries whose job is already destroyed count in the map size but not as in flight. Fewer
    // than 5 live jobs log nothing, 5 to 16 an info line, 17 or more a warning.
    for (const auto& [id, job] : activeJobs_) inFlight += job.expired() ? 0 : 1;
  }
  if (inFlight > 16) {
    logWarn("[retention/{}] in-flight jobs={} (activeJobs map={}) — not draining", tag, inFlight, entries);
  } else if (inFlight >= 5) {
    logInfo("[retention/{}] in-flight jobs={} (activeJobs map={})", tag, inFlight, entries);
  }
}

}  // namespace tessaro::inference::worker
