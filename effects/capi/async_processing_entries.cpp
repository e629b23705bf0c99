// The asynchronous and queued processing entries of the C table: one lane job and one batch on
// slots of their own, collected by ticket, and up to two queued batches run in order by the queue
// thread, each after its own latency set-up and parameter changes.
#include <algorithm>

#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"
#include "platform/os/threads/thread_identity.h"

using tessaro::LogLevel;

namespace {

// The C struct is filled by position, so this list must follow its field order. The limiter gives
// its output gain before its reduction gain, the reverse of the track compressor.
void copyResult(const ProcessAudioResult& from, TsoIeFullProcessAudioResult* to) {
  *to = {from.trackCompressorReductionGain, from.trackCompressorOutputGain, from.limiterOutputGain,
         from.limiterReductionGain};
}

void copyResults(const std::vector<TsoIeFullEngine::LaneJob>& jobs, TsoIeFullProcessAudioResult* results,
                 std::int32_t count) {
  if (results == nullptr) return;
  // A negative count is treated as 0, and the shorter side wins: 5 jobs with a count of 3 fill 3
  // results, while 2 jobs with a count of 8 fill 2 and leave the other 6 untouched.
  const std::size_t n = std::min(jobs.size(), std::size_t(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) copyResult(jobs[i].result, &results[i]);
}

}  // namespace

// A queued batch that has finished still counts, because it stays in batchQueue until waitQueued
// takes it out.
bool TsoIeFullEngine::batchWorkInFlight() {
  if (batchSlot.thread->isPosted()) return true;
  const std::lock_guard lock(queueMutex);
  return !batchQueue.empty();
}

// Looking at the front job is enough, since startJob reads exactly one job into this slot.
bool TsoIeFullEngine::namesJobSlotLane(const std::vector<LaneJob>& jobs) {
  if (!jobSlot.thread->isPosted() || jobSlot.jobs.empty()) return false;
  const std::size_t busy = jobSlot.jobs.front().lane;
  return std::any_of(jobs.begin(), jobs.end(), [busy](const LaneJob& job) { return job.lane == busy; });
}

bool TsoIeFullEngine::laneHeldAsynchronously(std::size_t lane) {
  const auto names = [lane](const std::vector<LaneJob>& jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [lane](const LaneJob& job) { return job.lane == lane; });
  };
  // The posted check comes first because an idle slot keeps the job list of its last run, which
  // would otherwise make a free lane look busy.
  return (jobSlot.thread->isPosted() && names(jobSlot.jobs)) || (batchSlot.thread->isPosted() && names(batchSlot.jobs));
}

// The posted work refers to the slot itself, so the slot's job list must stay unchanged until the
// ticket is collected. Tickets come from the counter that queueBatch also uses, and the entries
// return 0 for a refusal.
std::uint32_t TsoIeFullEngine::startAsync(AsyncJobs& slot) {
  slot.ticket = ++nextTicket;
  slot.thread->post([this, &slot] {
    runJobs(slot.jobs);
    // The latency is read on the slot's thread after the job has run, and waitJob picks it up once
    // the slot is collected.
    if (slot.initializeNext && !slot.jobs.empty()) slot.latency = engine.getLatency(int(slot.jobs.front().lane));
  });
  return slot.ticket;
}

// A batch stays in batchQueue while it is worked on, and its started, prepared and done flags tell
// waiters how far it is. The raw pointer stays valid without the lock because waitQueued removes a
// batch only once it is done, and erasing an earlier entry moves the owning pointer, not the
// batch.
void TsoIeFullEngine::queueLoop() {
  // A name of its own, as the lane pool's workers have.
  tessaro::platform::os::setCurrentThreadName("tso.fx.queue");
  for (;;) {
    QueuedBatch* batch = nullptr;
    {
      std::unique_lock lock(queueMutex);
      for (;;) {
        for (const std::unique_ptr<QueuedBatch>& queued : batchQueue)
          if (!queued->started) {
            batch = queued.get();
            break;
          }
        if (batch != nullptr) break;
        // The stop flag is looked at only when no unstarted batch is left, so batches already
        // queued are still run before the thread ends.
        if (stopQueue) return;
        queueWork.wait(lock);
      }
      batch->started = true;
    }
    // A negative master lane means that the batch wants no latency set-up. Its latencies then stay
    // at the 0 that queueBatch gave them.
    if (batch->masterLane >= 0) {
      const std::lock_guard processing(processingMutex);
      if (!batch->mixer) {
        waitForJobSlot();
        const std::pair<int, int> latencies = engine.initializeProcessAudio(batch->masterLane);
        batch->mixerLatency = latencies.first;
        batch->masterLatency = latencies.second;
      } else {
        // When the job slot is busy with the master lane itself, the wait is not made here but
        // left to the callback given to initializeMixer. For another lane the slot is waited for
        // first.
        if (batch->masterLane != jobSlotLane) waitForJobSlot();
        batch->mixerLatency = engine.initializeMixer(batch->masterLane, [this] { waitForJobSlot(); }).first;
        batch->masterLatency = 0;
      }
    }
    {
      const std::lock_guard lock(queueMutex);
      // Set under queueMutex because waitQueued reads it in its wait condition. Both latencies are
      // written before this point, so a waiter that sees the flag can read them.
      batch->prepared = true;
    }
    for (const LaneJob& job : batch->jobs) {
      if (job.parameterChanges.empty()) continue;
      // A standard exception from one lane's changes is logged and the loop goes on, so the other
      // lanes still get theirs and the batch still runs.
      try {
        engine.setParameter(job.lane, job.parameterChanges);
      } catch (const std::exception& failure) {
        TSO_LOG(LogLevel::Error, "lane parameter changes failed: " + juce::String(failure.what()));
      }
    }
    // Wakes a caller waiting for the batch ahead, which is held back until this one is prepared.
    queueProgress.notify_all();
    runJobs(batch->jobs);
    {
      const std::lock_guard lock(queueMutex);
      batch->done = true;
    }
    queueProgress.notify_all();
  }
}

namespace tessaro::capi {
namespace {

std::uint32_t startJob(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job, bool initializeNext) {
  TsoIeFullEngine::AsyncJobs& slot = engine->jobSlot;
  // This must come before readJobs, which overwrites the list that a running job is still using.
  if (slot.thread->isPosted()) return 0;
  // The idle slot's list takes the job in its room.
  if (!engine->readJobs(job, 1, slot.jobs, nullptr)) return 0;
  if (engine->laneHeldAsynchronously(slot.jobs.front().lane)) {
    TSO_LOG(LogLevel::Error, "processAudioAsync: the lane is still processing in an async batch");
    return 0;
  }
  // jobSlotLane is written and the job posted under processingMutex, since the queue thread and
  // initializeMixer compare that lane while holding the same mutex.
  const std::lock_guard processing(engine->processingMutex);
  slot.initializeNext = initializeNext;
  slot.latency = 0;
  engine->jobSlotLane = std::int32_t(slot.jobs.front().lane);
  return engine->startAsync(slot);
}

// Collects the slot when the ticket is its own.
bool collect(TsoIeFullEngine::AsyncJobs& slot, std::uint32_t ticket) {
  // A wrong or already collected ticket changes nothing, so the right one can still collect the
  // slot.
  if (!slot.thread->isPosted() || ticket != slot.ticket) return false;
  slot.thread->collect();
  return true;
}

std::int32_t waitJob(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* result,
                     std::int32_t* hasLatency, std::int32_t* latency) {
  TsoIeFullEngine::AsyncJobs& slot = engine->jobSlot;
  if (!collect(slot, ticket)) return 0;
  if (result != nullptr && !slot.jobs.empty()) copyResult(slot.jobs.front().result, result);
  // The latency is written only when hasLatency is given too, so a caller that wants the latency
  // must pass both.
  if (hasLatency != nullptr) {
    *hasLatency = slot.initializeNext ? 1 : 0;
    if (slot.initializeNext && latency != nullptr) *latency = slot.latency;
  }
  return 1;
}

std::uint32_t queueBatch(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                         std::int32_t masterLane, bool mixer) {
  if (engine->batchSlot.thread->isPosted()) return 0;
  {
    const std::lock_guard lock(engine->queueMutex);
    if (engine->batchQueue.size() >= TsoIeFullEngine::kMaxQueuedBatches) return 0;
    // Comparing with the front is enough: each batch had to match it when it was added, so the
    // queue holds a single kind. With a mixer batch in front, a plain one gets 0 until the queue
    // has been emptied.
    if (!engine->batchQueue.empty() && engine->batchQueue.front()->mixer != mixer) return 0;
  }
  std::unique_ptr<TsoIeFullEngine::QueuedBatch> batch;
  // Collected batches are used again. The queue thread touches neither spareBatches nor
  // nextTicket, so both are used here outside queueMutex.
  if (engine->spareBatches.empty()) {
    batch = std::make_unique<TsoIeFullEngine::QueuedBatch>();
  } else {
    batch = std::move(engine->spareBatches.back());
    engine->spareBatches.pop_back();
  }
  // Moves the batch back to the spares, so it must not be used after this call.
  const auto refused = [&] {
    engine->spareBatches.push_back(std::move(batch));
    return 0u;
  };
  if (!engine->readJobs(jobs, count, batch->jobs, &batch->changes)) return refused();
  if (engine->namesJobSlotLane(batch->jobs)) {
    TSO_LOG(LogLevel::Error, "queueProcessAudioBatch: a lane of the batch is still processing asynchronously");
    return refused();
  }
  // A reused batch still carries the values of its last run. A done flag left true would let
  // waitQueued hand it back before it had been processed.
  batch->masterLane = masterLane;
  batch->mixer = mixer;
  batch->mixerLatency = 0;
  batch->masterLatency = 0;
  batch->started = false;
  batch->prepared = false;
  batch->done = false;
  batch->ticket = ++engine->nextTicket;
  // Copied now because batch is null after the move below.
  const std::uint32_t ticket = batch->ticket;
  {
    const std::lock_guard lock(engine->queueMutex);
    engine->batchQueue.push_back(std::move(batch));
    ++engine->queuedBatches;
  }
  engine->queueWork.notify_all();
  return ticket;
}

std::int32_t waitQueued(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* results,
                        std::int32_t count, std::int32_t* hasLatency, std::int32_t* mixerLatency,
                        std::int32_t* masterLatency, bool mixer) {
  std::unique_ptr<TsoIeFullEngine::QueuedBatch> taken;
  const TsoIeFullEngine::QueuedBatch* reported = nullptr;
  std::int32_t reportedMixer = 0;
  std::int32_t reportedMaster = 0;
  {
    std::unique_lock lock(engine->queueMutex);
    auto& queue = engine->batchQueue;
    // Only the front batch can be collected, so tickets must be waited for in the order they were
    // queued. Any other ticket returns 0 at once instead of blocking.
    if (queue.empty() || queue.front()->ticket != ticket || queue.front()->mixer != mixer) return 0;
    // With batches 5 and 6 queued, waiting for 5 returns only when 5 is done and 6 is prepared,
    // because the latencies of 6 may be the ones to report.
    engine->queueProgress.wait(lock, [&queue] {
      return queue.front()->done && (queue.size() < 2 || queue[1]->prepared);
    });
    taken = std::move(queue.front());
    queue.erase(queue.begin());
    --engine->queuedBatches;
    // A plain batch reports the set-up of the batch behind it if that one had any, otherwise its
    // own. If 5 has master lane -1 and 6 has lane 2, collecting 5 gives the latencies of 6. A
    // mixer batch reports only its own.
    if (!mixer && !queue.empty() && queue.front()->masterLane >= 0)
      reported = queue.front().get();
    else if (taken->masterLane >= 0)
      reported = taken.get();
    // Copied under the lock. After it is released, reported serves only as a yes or no.
    if (reported != nullptr) {
      reportedMixer = reported->mixerLatency;
      reportedMaster = reported->masterLatency;
    }
  }
  copyResults(taken->jobs, results, count);
  engine->spareBatches.push_back(std::move(taken));
  if (hasLatency != nullptr) *hasLatency = reported != nullptr ? 1 : 0;
  if (reported != nullptr) {
    if (mixerLatency != nullptr) *mixerLatency = reportedMixer;
    if (!mixer && masterLatency != nullptr) *masterLatency = reportedMaster;
  }
  return 1;
}

}  // namespace

std::uint32_t processAudioAsync(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job) {
  return guarded("processAudioAsync", [&] { return startJob(engine, job, false); });
}

std::uint32_t processAudioAsyncInitializeNext(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job) {
  return guarded("processAudioAsyncInitializeNext", [&] { return startJob(engine, job, true); });
}

std::int32_t waitProcessAudio(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* result) {
  return guarded("waitProcessAudio", [&] { return waitJob(engine, ticket, result, nullptr, nullptr); });
}

std::int32_t waitProcessAudioLatency(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* result,
                                     std::int32_t* hasLatency, std::int32_t* latency) {
  return guarded("waitProcessAudioLatency", [&] {
    // The local flag lets waitJob write the latency even when the caller passed no hasLatency.
    std::int32_t has = 0;
    const std::int32_t collected = waitJob(engine, ticket, result, &has, latency);
    if (collected != 0 && hasLatency != nullptr) *hasLatency = has;
    return collected;
  });
}

std::uint32_t processAudioBatchAsync(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count) {
  return guarded("processAudioBatchAsync", [&]() -> std::uint32_t {
    // Covers the batch slot and the queue alike, and must precede readJobs, which reuses the
    // slot's list.
    if (engine->batchWorkInFlight()) return 0;
    TsoIeFullEngine::AsyncJobs& slot = engine->batchSlot;
    if (!engine->readJobs(jobs, count, slot.jobs, nullptr)) return 0;
    if (engine->namesJobSlotLane(slot.jobs)) {
      TSO_LOG(LogLevel::Error, "processAudioBatchAsync: a lane of the batch is still processing asynchronously");
      return 0;
    }
    return engine->startAsync(slot);
  });
}

std::int32_t waitProcessAudioBatch(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* results,
                                   std::int32_t count) {
  return guarded("waitProcessAudioBatch", [&]() -> std::int32_t {
    if (!collect(engine->batchSlot, ticket)) return 0;
    copyResults(engine->batchSlot.jobs, results, count);
    return 1;
  });
}

std::uint32_t queueProcessAudioBatch(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                                     std::int32_t masterLane) {
  return guarded("queueProcessAudioBatch", [&] { return queueBatch(engine, jobs, count, masterLane, false); });
}

std::uint32_t queueProcessAudioBatchMixer(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                                          std::int32_t masterLane) {
  return guarded("queueProcessAudioBatchMixer", [&] { return queueBatch(engine, jobs, count, masterLane, true); });
}

std::int32_t waitQueuedProcessAudioBatch(TsoIeFullEngine* engine, std::uint32_t ticket,
                                         TsoIeFullProcessAudioResult* results, std::int32_t count,
                                         std::int32_t* hasLatency, std::int32_t* mixerLatency,
                                         std::int32_t* masterLatency) {
  return guarded("waitQueuedProcessAudioBatch", [&] {
    return waitQueued(engine, ticket, results, count, hasLatency, mixerLatency, masterLatency, false);
  });
}

std::int32_t waitQueuedProcessAudioBatchMixer(TsoIeFullEngine* engine, std::uint32_t ticket,
                                              TsoIeFullProcessAudioResult* results, std::int32_t count,
                                              std::int32_t* hasLatency, std::int32_t* mixerLatency) {
  return guarded("waitQueuedProcessAudioBatchMixer", [&] {
    return waitQueued(engine, ticket, results, count, hasLatency, mixerLatency, nullptr, true);
  });
}

std::int32_t initializeMixer(TsoIeFullEngine* engine, std::int32_t masterLane, std::int32_t* mixerLatency) {
  return guarded("initializeMixer", [&]() -> std::int32_t {
    if (engine->batchWorkInFlight()) return 0;
    const std::lock_guard processing(engine->processingMutex);
    // Same rule as in queueLoop: a job on the master lane is left for the callback to wait for.
    if (masterLane != engine->jobSlotLane) engine->waitForJobSlot();
    const int largest = engine->engine.initializeMixer(masterLane, [engine] { engine->waitForJobSlot(); }).first;
    if (mixerLatency != nullptr) *mixerLatency = largest;
    return 1;
  });
}

std::int32_t initializeMasterLatency(TsoIeFullEngine* engine, std::int32_t masterLane) {
  return guarded("initializeMasterLatency", [&]() -> std::int32_t {
    // Taking the mutex before the wait keeps startJob from posting a new job between the wait and
    // the latency read.
    const std::lock_guard processing(engine->processingMutex);
    engine->waitForJobSlot();
    return engine->engine.getLatency(masterLane);
  });
}

}  // namespace tessaro::capi
