// The lane processing entries of the C table: parameter batches, latency set-up, single lanes,
// parallel batches on the lane pool, the Loopcloud slot, lane preparation and outside gate holds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"
#include "effects/lanes/latency/max_block_size_hint.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

// Each block that the entries below wrap has this length. The entries take no frame count, so a
// caller's left and right buffers must each hold at least this many floats.
constexpr int kFrames = TSO_IE_FULL_BLOCK_FRAMES;

// Widening through a signed 64-bit value makes a negative lane a huge index and not a small one:
// -1 becomes the largest 64-bit value, which cannot be mistaken for lane 0 or 1. The functions
// that call this without a check of their own leave such an index to the engine.
std::size_t laneOf(std::int32_t lane) { return std::size_t(std::int64_t(lane)); }

// The buffer refers to the caller's samples and copies none, so processing writes straight back
// into left and right. JUCE keeps its own copy of the two channel pointers, which is why the local
// array may end with this function. The samples must outlive the buffer.
juce::AudioBuffer<float> wrap(float* left, float* right) {
  float* channels[2] = {left, right};
  return juce::AudioBuffer<float>(channels, 2, kFrames);
}

// A null target means that the caller does not want the gains. The values are set by position, so
// their order here must follow the record's own: the compressor pair runs reduction then output,
// the limiter pair output then reduction.
void copyResult(const ProcessAudioResult& from, TsoIeFullProcessAudioResult* to) {
  if (to == nullptr) return;
  *to = {from.trackCompressorReductionGain, from.trackCompressorOutputGain, from.limiterOutputGain,
         from.limiterReductionGain};
}

}  // namespace

// Checks the caller's records and turns them into LaneJobs that runJobs can process. On false the
// contents of into are incomplete and must not be run. With changes null the jobs' parameter
// changes are left unread, as processAudioBatch does; otherwise each job gets a span into that
// vector.
bool TsoIeFullEngine::readJobs(const TsoIeFullLaneJob* jobs, std::int32_t count, std::vector<LaneJob>& into,
                               std::vector<FxrackEngine::ParameterChange>* changes) {
  if (count < 0 || (count > 0 && jobs == nullptr)) return false;
  // The changes' storage takes all of them without moving, so that the jobs can point into it.
  if (changes != nullptr) {
    // Negative counts add nothing: counts of 3, -1 and 2 give 5. This is an upper bound, since
    // readParameterChanges may skip records. A later reallocation would leave the spans of earlier
    // jobs dangling.
    std::size_t wanted = 0;
    for (std::int32_t i = 0; i < count; ++i) wanted += std::size_t(std::max(jobs[i].parameterChangeCount, 0));
    if (changes->capacity() < wanted) changes->reserve(wanted);
  }
  // Each slot is reset, so no result or pointer of the previous batch survives, while the vector
  // keeps its storage from batch to batch.
  into.assign(std::size_t(count), LaneJob());
  std::size_t filled = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const TsoIeFullLaneJob& job = jobs[i];
    if (job.lane < 0 || job.left == nullptr || job.right == nullptr) {
      TSO_LOG(LogLevel::Error, "lane job needs a lane and two buffers");
      return false;
    }
    // Jobs of one batch may run at the same time on different threads, so a lane may appear once
    // only. The scan compares each job with those before it, which needs no extra storage but
    // grows with the square of the count.
    for (std::int32_t earlier = 0; earlier < i; ++earlier) {
      if (jobs[earlier].lane == job.lane) {
        TSO_LOG(LogLevel::Error, "lane batch got the same lane twice");
        return false;
      }
    }
    LaneJob& read = into[std::size_t(i)];
    read.lane = std::size_t(job.lane);
    read.left = job.left;
    read.right = job.right;
    read.playhead = tessaro::capi::toAudioPlayhead(job.audioPlayhead);
    if (changes != nullptr && job.parameterChangeCount > 0) {
      // All jobs share one vector, laid end to end. If the first job has three records and one is
      // skipped, it gets entries 0 and 1, and the next job starts at 2.
      const std::size_t first = filled;
      filled = readParameterChanges(job.parameterChanges, job.parameterChangeCount, *changes, first);
      read.parameterChanges = std::span<const FxrackEngine::ParameterChange>(changes->data() + first, filled - first);
    }
    // The lane is made here, on the calling thread, before runJobs spreads the jobs over the pool.
    // When a later job is refused, the lanes made for earlier ones remain.
    engine.getOrCreateFxrackInstance(read.lane);
  }
  return true;
}

// Runs on a pool thread or on the caller's own. A standard exception is caught for this job alone,
// so the other lanes of the batch still run, and the failed job reports zeroed gains. The message
// goes through the realtime line writer and not through the logger that guarded uses.
void TsoIeFullEngine::runLaneJob(LaneJob& job) {
  try {
    juce::AudioBuffer<float> block = wrap(job.left, job.right);
    job.result = engine.processAudio(job.lane, block, job.playhead);
  } catch (const std::exception& failure) {
    tessaro::writeRealtimeLine(LogLevel::Error, "TsoIeFullEngine::runLaneJob", "lane processing failed: %s",
                               failure.what());
    job.result = {};
  }
}

// Makes the pool on first use and keeps it. A laneThreads of 0 picks the default count. Changing
// laneThreads alone does nothing to an existing pool, so setLaneThreads drops the pool first.
LaneThreadPool& TsoIeFullEngine::getLanePool() {
  if (!lanePool)
    lanePool = std::make_unique<LaneThreadPool>(laneThreads > 0 ? laneThreads : LaneThreadPool::defaultThreadCount());
  return *lanePool;
}

// Expects jobs with distinct lanes, as readJobs ensures. None or one runs on the calling thread
// and never creates the pool.
void TsoIeFullEngine::runJobs(std::vector<LaneJob>& jobs) {
  if (jobs.size() <= 1) {
    for (LaneJob& job : jobs) runLaneJob(job);
    return;
  }
  // The lambda holds jobs by reference and processAudioBatch reads the results right after this
  // call, so run must not return before every index is done.
  getLanePool().run(jobs.size(), [this, &jobs](std::size_t index) { runLaneJob(jobs[index]); });
}

namespace tessaro::capi {

AudioPlayhead toAudioPlayhead(const TsoIeFullPlayhead& playhead) {
  AudioPlayhead converted;
  converted.position.setBpm(playhead.bpm);
  converted.position.setTimeInSamples(playhead.timeInSamples);
  converted.position.setTimeInSeconds(double(playhead.timeInSamples) / 44100.0);
  converted.position.setPpqPosition(playhead.beatPosition);
  converted.position.setIsPlaying(true);
  return converted;
}

}  // namespace tessaro::capi

// Writes the usable records into the vector from index from onwards and returns the index after
// the last one written. Existing entries are overwritten and the vector grows only when it runs
// out, so a repeated call of similar size reuses its storage. Entries past the returned index may
// be left from earlier calls and must not be read.
std::size_t TsoIeFullEngine::readParameterChanges(const TsoIeFullParameterChange* changes, std::int32_t count,
                                                  std::vector<FxrackEngine::ParameterChange>& into, std::size_t from) {
  using tessaro::capi::idIn;
  using tessaro::capi::textIn;
  using tessaro::capi::writeId;
  std::size_t filled = from;
  for (std::int32_t i = 0; i < count; ++i) {
    const TsoIeFullParameterChange& change = changes[i];
    // The id wins when both are given; the name is only a fallback. A record with neither is
    // skipped and the rest of the batch still counts.
    const char* key = change.parameterId != nullptr ? change.parameterId : change.parameterName;
    if (key == nullptr) {
      TSO_LOG(LogLevel::Error, "Missing parameter property 'parameterId' or 'parameterName'");
      continue;
    }
    juce::Uuid pluginId = juce::Uuid::null();
    if (change.pluginId != nullptr) {
      pluginId = idIn(change.pluginId);
      char dashed[TSO_IE_FULL_ID_BYTES];
      // idIn accepts loose spellings, so the id is written back and compared with the text given.
      // Only the exact dashed form passes; the same digits without dashes are logged and the
      // record is skipped. A null pluginId skips this check and stays the null id.
      writeId(pluginId, dashed);
      if (std::strcmp(dashed, change.pluginId) != 0) {
        TSO_LOG(LogLevel::Error, "Invalid pluginId detected: " + textIn(change.pluginId));
        continue;
      }
    }
    // The lookup uses a view of the key, so a parameter seen before needs no new juce::String.
    // Only the first sight of a key converts it and adds it to the table.
    auto text = parameterTexts.find(std::string_view(key));
    if (text == parameterTexts.end()) text = parameterTexts.emplace(key, textIn(key)).first;
    if (filled == into.size()) into.emplace_back();
    FxrackEngine::ParameterChange& entry = into[filled++];
    // A shared text: the entry's earlier one stays with the table of texts.
    entry.parameterId = text->second;
    entry.value = change.value;
    entry.pluginId = pluginId;
  }
  return filled;
}

namespace tessaro::capi {

// The engine's own vector is reused between calls, so two calls on one engine must not overlap.
// Only the first filled entries are handed on: if the vector holds five from before and this call
// writes two, the span covers two. A count of zero or less passes an empty span.
void setParameters(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullParameterChange* changes,
                   std::int32_t count) {
  guarded("setParameters", [&] {
    std::vector<FxrackEngine::ParameterChange>& held = engine->parameterChanges;
    const std::size_t filled = count > 0 ? engine->readParameterChanges(changes, count, held, 0) : 0;
    engine->engine.setParameter(laneOf(lane), std::span<const FxrackEngine::ParameterChange>(held.data(), filled));
  });
}

void initializeProcessAudio(TsoIeFullEngine* engine, std::int32_t masterLane, std::int32_t* mixerLatency,
                            std::int32_t* masterLatency) {
  guarded("initializeProcessAudio", [&] {
    const std::pair<int, int> latencies = engine->engine.initializeProcessAudio(masterLane);
    if (mixerLatency != nullptr) *mixerLatency = latencies.first;
    if (masterLatency != nullptr) *masterLatency = latencies.second;
  });
}

// Processes one lane in place on the calling thread. The playhead must not be null, while result
// may be. A lane that is still held asynchronously is refused: its samples stay untouched and the
// result is zeroed, so the caller does not read old gains.
void processAudio(TsoIeFullEngine* engine, std::int32_t lane, float* left, float* right,
                  const TsoIeFullPlayhead* playhead, TsoIeFullProcessAudioResult* result) {
  guarded("processAudio", [&] {
    if (engine->laneHeldAsynchronously(laneOf(lane))) {
      TSO_LOG(LogLevel::Error, "processAudio: the lane is still processing asynchronously");
      copyResult(ProcessAudioResult{}, result);
      return;
    }
    juce::AudioBuffer<float> block = wrap(left, right);
    // While batches are queued, a lane processed here never overlaps the queue's latency set-up.
    std::unique_lock<std::mutex> processing(engine->processingMutex, std::defer_lock);
    // With no batch queued the mutex is never taken, which keeps the ordinary call free of
    // waiting.
    if (engine->queuedBatches.load() != 0) processing.lock();
    copyResult(engine->engine.processAudio(laneOf(lane), block, toAudioPlayhead(*playhead)), result);
  });
}

void processLoopcloudAudio(TsoIeFullEngine* engine, float* left, float* right, const TsoIeFullPlayhead* playhead) {
  guarded("processLoopcloudAudio", [&] {
    juce::AudioBuffer<float> block = wrap(left, right);
    engine->engine.processLoopcloudAudio(block, toAudioPlayhead(*playhead));
  });
}

// Returns 1 once the new pool stands and 0 when refused. Zero is a valid count and selects the
// default. The pool may not be replaced while posted or batch work could still be using it, so the
// call is refused then and the caller has to try again later.
std::int32_t setLaneThreads(TsoIeFullEngine* engine, std::int32_t count) {
  return guarded("setLaneThreads", [&]() -> std::int32_t {
    if (count < 0) return 0;
    if (engine->jobSlot.thread->isPosted() || engine->batchWorkInFlight()) return 0;
    engine->laneThreads = count;
    engine->lanePool.reset();
    // Made here, not by the next batch, which may come from a render thread.
    engine->getLanePool();
    return 1;
  });
}

// Processes the lanes and returns when all are done. Either the whole batch is accepted or nothing
// is processed: on 0 from one of the checks the results are left unwritten. If given, results
// needs room for count records, in the order of the jobs.
std::int32_t processAudioBatch(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                               TsoIeFullProcessAudioResult* results) {
  return guarded("processAudioBatch", [&]() -> std::int32_t {
    if (engine->batchWorkInFlight()) {
      TSO_LOG(LogLevel::Error, "processAudioBatch: an async batch is still in flight");
      return 0;
    }
    std::vector<TsoIeFullEngine::LaneJob>& read = engine->batchJobs;
    if (!engine->readJobs(jobs, count, read, nullptr)) return 0;
    // The job slot's lane would otherwise be processed on two threads at once.
    if (engine->namesJobSlotLane(read)) {
      TSO_LOG(LogLevel::Error, "processAudioBatch: a lane of the batch is still processing asynchronously");
      return 0;
    }
    engine->runJobs(read);
    if (results != nullptr)
      for (std::size_t i = 0; i < read.size(); ++i) copyResult(read[i].result, &results[i]);
    return 1;
  });
}

void setMaxBlockSize(std::int32_t frames) { setMaxBlockSizeHint(std::max(frames, 0)); }

// Negative lanes are dropped and duplicates are passed on. A null list counts as empty, and the
// engine is still called with it.
std::int32_t prepareLanes(TsoIeFullEngine* engine, const std::int32_t* lanes, std::int32_t count) {
  return guarded("prepareLanes", [&]() -> std::int32_t {
    std::vector<std::size_t> collected;
    for (std::int32_t i = 0; lanes != nullptr && i < count; ++i)
      if (lanes[i] >= 0) collected.push_back(std::size_t(lanes[i]));
    engine->engine.prepareLanes(collected);
    return 1;
  });
}

// Takes a lane's gate for outside code and records the hold so that exitLane can find the same
// gate again. A missing lane is created first. On 0 nothing is held and no exitLane is due.
std::int32_t enterLane(TsoIeFullEngine* engine, std::int32_t lane) {
  if (lane < 0) return 0;
  std::shared_ptr<LaneGate> gate = engine->engine.findLaneGate(std::size_t(lane));
  if (gate == nullptr) {
    const bool made = guarded("enterLane", [&]() -> bool {
      engine->engine.getOrCreateFxrackInstance(std::size_t(lane));
      return true;
    });
    if (!made) return 0;
    gate = engine->engine.findLaneGate(std::size_t(lane));
    if (gate == nullptr) return 0;
  }
  // The gate is entered before the hold is recorded, so a refused entry leaves no record. The
  // mutex guards only the list and is not held while the gate is entered.
  if (!gate->enterExternally()) return 0;
  const std::lock_guard lock(engine->laneHoldsMutex);
  engine->laneHolds.push_back({std::size_t(lane), std::move(gate)});
  return 1;
}

void exitLane(TsoIeFullEngine* engine, std::int32_t lane) {
  if (lane < 0) return;
  // An exit without an entry would drive the gate's counts below zero.
  std::shared_ptr<LaneGate> gate;
  {
    const std::lock_guard lock(engine->laneHoldsMutex);
    std::vector<TsoIeFullEngine::LaneHold>& holds = engine->laneHolds;
    // The search runs from the newest hold back, so nested entries unwind last in, first out. With
    // holds on lanes 3, 5, 3, leaving lane 3 removes the last one and keeps 3, 5.
    const auto held = std::find_if(holds.rbegin(), holds.rend(),
                                   [&](const TsoIeFullEngine::LaneHold& hold) { return hold.lane == std::size_t(lane); });
    if (held == holds.rend()) return;
    gate = std::move(held->gate);
    // A reverse iterator's base lies one past its element, so it is stepped once before the
    // conversion to name the element itself.
    holds.erase(std::next(held).base());
  }
  // The gate entered, even when a reset has since replaced the lane; a lane that a reset removed
  // goes with this last owner.
  gate->exitExternally();
}

// Zero means either that nothing was refused or that the lane is negative or does not exist; the
// lane is not created for the question.
std::int32_t getLaneRefusedEntries(TsoIeFullEngine* engine, std::int32_t lane) {
  if (lane < 0) return 0;
  const std::shared_ptr<LaneGate> gate = engine->engine.findLaneGate(std::size_t(lane));
  return gate == nullptr ? 0 : gate->getRefusedEntries();
}

}  // namespace tessaro::capi

// Callers fill these records by layout, so a changed field must stop the build and not shift what
// they read.
static_assert(sizeof(TsoIeFullPlayhead) == 40, "the playhead record is 40 bytes");
static_assert(sizeof(TsoIeFullParameterChange) == 32, "the parameter change record is 32 bytes");
static_assert(sizeof(TsoIeFullProcessAudioResult) == 16, "the result record is 16 bytes");
// The offsets chain: the playhead starts at 24 and takes 40 bytes, so the changes pointer sits at
// 64 and its count at 72.
static_assert(sizeof(TsoIeFullLaneJob) == 80 && offsetof(TsoIeFullLaneJob, audioPlayhead) == 24 &&
                  offsetof(TsoIeFullLaneJob, parameterChanges) == 64 &&
                  offsetof(TsoIeFullLaneJob, parameterChangeCount) == 72,
              "the lane job record is 80 bytes");
