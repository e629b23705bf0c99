// Effects batching and pipelined blocks: the lanes' requests of a pass go to the effects host as
// one batch, the master lane's request is latency-compensated and asynchronous (its result is
// added where the mix-down would have added it, once it arrives), per-block latency records are
// kept, and with a host that queues batches the non-master lanes of block N are processed while
// the engine renders block N + 1; the rest of block N is finished later from a snapshot.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/trace/trace_recorder.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/vst_tracker.h"

namespace tessaro::audio_engine::synth {
namespace {

// A block's ring row is its index modulo this number, so block 18 shares row 2 with block 2.
constexpr int kRingBlocks = 16;
// How far back latency records reach: at block 100 the bound handed to dropBefore is 36.
constexpr std::int64_t kLatencyRecordsKept = 64;
// The room a kept record gets when it is made: a batch names each lane of a desk once, and a note's
// chain rarely reaches this many passes.
constexpr std::size_t kRequestRoom = 64;
constexpr std::size_t kNoteRoom = 64;
constexpr std::size_t kPassRoom = 64;
// First capacity of the spare list, not a limit on it: keepJob lets the list grow past this.
constexpr std::size_t kKeptJobs = 8;

// The host's view of the requests, into `jobs` (emptied first).
void hostJobsInto(const std::vector<EffectsRequest>& requests, std::vector<LaneJob>& jobs,
                  const DiscardSink& discards) {
  // The jobs keep the order of the requests, because results are matched to requests by index
  // later.
  jobs.clear();
  growKeeping(jobs, requests.size(), discards);
  for (const EffectsRequest& request : requests) jobs.push_back(request.job);
}

// `list` becomes a copy of `from`, in its own room.
template <typename Element>
void copyKeeping(std::vector<Element>& list, const std::vector<Element>& from, const DiscardSink& discards) {
  growKeeping(list, from.size(), discards);
  list.assign(from.begin(), from.end());
}

// A set of shaders kept as a list in address order.
bool holdsShader(const std::vector<const SynthShaderInfo*>& set, const SynthShaderInfo* shader) {
  // The binary search needs the address order that addShader maintains; a list filled in another
  // way would give wrong answers.
  return std::binary_search(set.begin(), set.end(), shader);
}

// Inserts at the sorted position and ignores a shader that is already present, so the list stays a
// set.
void addShader(std::vector<const SynthShaderInfo*>& set, const SynthShaderInfo* shader, const DiscardSink& discards) {
  const auto at = std::lower_bound(set.begin(), set.end(), shader);
  if (at != set.end() && *at == shader) return;
  // The position is kept as an index because growing the list may move its elements and invalidate
  // the iterator.
  const auto index = at - set.begin();
  growKeeping(set, set.size() + 1, discards);
  set.insert(set.begin() + index, shader);
}

// Walks back from the pass before `pass` to the nearest one that has a line, which is what `pass`
// reads. With lines {A, null, B}, pass 2 reads A; pass 0 has no input and gives null. A pass
// beyond the list is clamped to its end.
TrackLineInfo* inputLineBefore(const SynthNote& note, std::size_t pass) {
  for (std::size_t j = std::min(pass, note.passLines.size()); j-- > 0;) {
    if (note.passLines[j] != nullptr) return note.passLines[j];
  }
  return nullptr;
}

// The same walk as inputLineBefore, giving the pass number instead of the line, or -1 when no
// earlier pass has one.
std::int64_t inputPassBefore(const SynthNote& note, std::size_t pass) {
  for (std::size_t j = std::min(pass, note.passLines.size()); j-- > 0;) {
    if (note.passLines[j] != nullptr) return static_cast<std::int64_t>(j);
  }
  return -1;
}

// When no pass has a line, `*pass` is left untouched, so the caller must give it a starting value.
TrackLineInfo* lastLineOf(const SynthNote& note, std::int64_t* pass = nullptr) {
  for (std::size_t j = note.passLines.size(); j-- > 0;) {
    if (note.passLines[j] != nullptr) {
      if (pass != nullptr) *pass = static_cast<std::int64_t>(j);
      return note.passLines[j];
    }
  }
  return nullptr;
}

}  // namespace

Engine::PendingBatch::PendingBatch() {
  requests.reserve(kRequestRoom);
  hostJobs.reserve(kRequestRoom);
}

Engine::EffectsJob::EffectsJob() {
  notes.reserve(kNoteRoom);
  passLines.reserve(kNoteRoom);
  passShaders.reserve(kNoteRoom);
  rootNotes.reserve(kNoteRoom);
  lines.reserve(kNoteRoom * 2);
  shaders.reserve(kNoteRoom * 2);
  requests.reserve(kRequestRoom);
  hostJobs.reserve(kRequestRoom);
  waited.results.reserve(kRequestRoom);
  current.reserve(kNoteRoom * 2);
  changed.reserve(kNoteRoom * 2);
}

// The list covers the passes after the split and leaves out the mix-down, as makeJob fills it.
bool Engine::EffectsJob::usesShader(const SynthShaderInfo* shader) const { return holdsShader(shaders, shader); }

// Swapping exchanges the room of the lists, so the batch keeps capacity for its next use. Clearing
// `held` stops the same ticket from being redeemed twice. The block number and the `collected`
// flag are not part of the batch; the caller sets them.
void Engine::EffectsJob::takeBatch(PendingBatch& batch) noexcept {
  requests.swap(batch.requests);
  hostJobs.swap(batch.hostJobs);
  ticket = batch.ticket;
  queued = batch.queued;
  mixerInit = batch.mixerInit;
  queuedMixer = batch.queuedMixer;
  batch.held = false;
}

Engine::MasterRequest::MasterRequest() { copyTo.reserve(kNoteRoom); }

// A spare job comes back with the contents of its last use, so the caller must reset what it
// relies on, as makeJob does.
std::unique_ptr<Engine::EffectsJob> Engine::takeJob() {
  if (spareJobs_.empty()) return std::make_unique<EffectsJob>();
  std::unique_ptr<EffectsJob> job = std::move(spareJobs_.back());
  spareJobs_.pop_back();
  return job;
}

void Engine::keepJob(std::unique_ptr<EffectsJob> job) {
  if (spareJobs_.capacity() == 0) spareJobs_.reserve(kKeptJobs);
  growKeeping(spareJobs_, spareJobs_.size() + 1, discards);
  spareJobs_.push_back(std::move(job));
}

// Batching needs a host and the setting, and then either a host that works asynchronously or the
// setting that forces batches.
bool Engine::wantsBatching() {
  return effectsHost != nullptr && batching != 0 && (alwaysBatch != 0 || effectsHost->hasAsyncProcessing());
}

bool Engine::usesQueuedMixer() {
  return batchingActive != 0 && effectsHost != nullptr && effectsHost->hasSplitInitialize() && pipelined != 0 &&
         effectsHost->hasQueuedMixer();
}

// When batching is not wanted, `collecting` is not set here, and submitBatch returns at once while
// it is 0.
void Engine::openBatch() {
  if (!wantsBatching()) return;
  batch.clear();
  collecting = 1;
}

void Engine::storeRequestResult(EffectsRequest& request, const LaneResult& result) {
  request.lane->finishBlock(request.line, result, request.job.left, request.job.right);
}

// Sends the collected requests in one of two ways. A non-empty batch of the split pass without the
// master lane is started and held in `pendingBatch` for a job to redeem; anything else goes
// through processRequests, which writes its results now or, for a lone master request, later.
void Engine::submitBatch(std::int32_t pass) {
  if (collecting == 0) return;
  // The batch's requests go to the submitting list, whose room the next pass's batch takes.
  std::vector<EffectsRequest>& requests = submitting_;
  requests.swap(batch);
  batch.clear();
  collecting = 0;
  const bool anyMaster = std::any_of(requests.begin(), requests.end(),
                                     [](const EffectsRequest& request) { return request.lane->isMaster; });
  if (pass == splitPass && !requests.empty() && !anyMaster) {
    // A batch that would replace an unredeemed one completes it first.
    if (pendingBatch.held) {
      std::unique_ptr<EffectsJob> completing = takeJob();
      completing->block = blockIndex;
      completing->takeBatch(pendingBatch);
      // A spare job may still be marked as collected, and collectJob would then return at once and
      // leave results from its previous use.
      completing->collected = false;
      collectJob(*completing);
      // A host that returns fewer results than requests leaves the remaining lanes with an empty
      // result, so every request is still finished.
      for (std::size_t k = 0; k < completing->requests.size(); ++k) {
        storeRequestResult(completing->requests[k], k < completing->waited.results.size()
                                                        ? completing->waited.results[k]
                                                        : LaneResult{});
      }
      keepJob(std::move(completing));
    }
    // The pending mixer initialisation is claimed here, so that neither waitEffects nor the end of
    // renderPipelined runs it a second time for this block.
    const bool mixerInit = mixerInitPending != 0;
    mixerInitPending = 0;
    PendingBatch& next = pendingBatch;
    hostJobsInto(requests, next.hostJobs, discards);
    // With a queued mixer the initialisation travels with the batch: the master lane is named when
    // it is due, and -1 when it is not. The `queued` and `queuedMixer` flags record which call was
    // made, since collectJob must wait with the matching one.
    if (inPipelinedPass != 0 && usesQueuedMixer()) {
      next.ticket = effectsHost->queueProcessAudioBatchMixer(next.hostJobs, mixerInit ? masterLane : -1);
      next.queued = 1;
      next.queuedMixer = 1;
      next.mixerInit = mixerInit ? 1 : 0;
    } else if (inPipelinedPass != 0) {
      next.ticket = effectsHost->queueProcessAudioBatch(next.hostJobs, -1);
      next.queued = 1;
      next.queuedMixer = 0;
      next.mixerInit = 0;
    } else {
      // The asynchronous batch does not apply the jobs' parameters: they go now.
      for (const EffectsRequest& request : requests) {
        if (request.deferred) effectsHost->setParameters(request.job.lane, *request.parameters);
      }
      next.ticket = effectsHost->processAudioBatchAsync(next.hostJobs);
      next.queued = 0;
      next.queuedMixer = 0;
      next.mixerInit = 0;
    }
    // The held batch takes the requests and hands back its old list, which is emptied and stays as
    // room for the next submission.
    next.requests.swap(requests);
    requests.clear();
    next.held = true;
    return;
  }
  // Batches queued for earlier blocks are collected, and a pending mixer initialisation is run,
  // before this batch goes to the host directly.
  if (inPipelinedPass != 0) waitEffects();
  // Deferred changes are sent before the block is processed, whatever the path: the synchronous
  // host calls below do not apply them themselves.
  for (const EffectsRequest& request : requests) {
    if (request.deferred) effectsHost->setParameters(request.job.lane, *request.parameters);
  }
  processRequests(requests);
  requests.clear();
}

// Chooses among three paths: a master request on its own is started and left in `masterRequest`,
// another single request is processed directly, and several go as one synchronous batch. A master
// request that shares its batch with other lanes is therefore not deferred.
void Engine::processRequests(std::vector<EffectsRequest>& requests) {
  if (requests.empty()) return;
  if (batchingActive != 0 && requests.size() == 1 && requests.front().lane->isMaster) {
    // A request that would replace an unredeemed one completes it first.
    completeMasterRequest(true);
    EffectsRequest& request = requests.front();
    std::unique_ptr<MasterRequest> master =
        spareMasterRequest_ ? std::move(spareMasterRequest_) : std::make_unique<MasterRequest>();
    // The reused request still holds values of an earlier block. A ring index of -1 and a count of
    // 0 mean that nothing is to be added to the output yet.
    master->copyTo.clear();
    master->ringIndex = -1;
    master->count = 0;
    master->lane = request.lane;
    master->left = request.job.left;
    master->right = request.job.right;
    // The allocation is recorded so that completeMasterRequest can tell whether the line still has
    // the same place when the result arrives.
    master->line = LineAllocation::of(request.line);
    master->block = blockIndex;
    // The metronome state is captured now, because the result may be stored while a later block is
    // rendered.
    master->meter = metronomeSounding;
    master->latencyAware = batchingActive != 0 && effectsHost->hasSplitInitialize() ? 1 : 0;
    master->job = request.job;
    // The host is given the request's own copy of the job, which lives until the ticket is
    // redeemed; the caller's list is cleared right after this.
    master->ticket = master->latencyAware != 0 ? effectsHost->processAudioAsyncInitializeNext(master->job)
                                               : effectsHost->processAudioAsync(master->job);
    masterRequest = std::move(master);
    return;
  }
  if (requests.size() == 1) {
    EffectsRequest& request = requests.front();
    std::vector<ParameterChange> none;
    const std::optional<LaneResult> result =
        effectsHost->processAudio(request.job.lane, request.job.left, request.job.right, request.job.frames,
                                  request.job.transport, request.parameters != nullptr ? *request.parameters : none);
    storeRequestResult(request, result.value_or(LaneResult{}));
    return;
  }
  // A batch processed now takes no changes of its own (they were sent before it), so its jobs go
  // without them, in room made once.
  batchJobs_.clear();
  for (const EffectsRequest& request : requests) {
    const LaneJob& job = request.job;
    batchJobs_.push_back(LaneJob{job.lane, job.left, job.right, job.frames, job.transport, nullptr});
  }
  effectsHost->processAudioBatch(batchJobs_, batchResults_);
  for (std::size_t k = 0; k < requests.size(); ++k) {
    storeRequestResult(requests[k], k < batchResults_.size() ? batchResults_[k] : LaneResult{});
  }
}

// Waits for the master lane's result and puts it where it belongs. `mix` says whether the result
// must also be added to the output ring: callers pass false when the mix-down of the block is
// still to run and will read the line itself. The request is moved out first, so `masterRequest`
// is already empty during the wait.
void Engine::completeMasterRequest(bool mix) {
  if (!masterRequest) return;
  std::unique_ptr<MasterRequest> request = std::move(masterRequest);
  LaneResult result;
  if (request->latencyAware != 0) {
    const LatencyResult waited = effectsHost->waitProcessAudioLatency(request->ticket);
    if (waited.hasLatency) {
      // The latency that comes with a result belongs to the following block: the request of block
      // 7 fills the record of block 8, where initMasterLatency looks for it.
      LatencyRecord& record = latencyRecords[request->block + 1];
      record.first = waited.latency;
      record.hasFirst = 1;
    }
    result = waited.result;
  } else {
    result = effectsHost->waitProcessAudio(request->ticket);
  }
  request->lane->storeResult(result, request->lane->isMaster && request->meter != 0, request->left, request->right);
  const KernelTable& k = kernels();
  const std::int32_t n = options.blockSize;
  // If the line was given away meanwhile, writing to its slot would overwrite another user's
  // audio. The lane has its result in any case, from the call above.
  if (request->line.stillHeld()) {
    // The recorded slot is put into a copy of the line, so slotPointer resolves the place the
    // request was made for without changing the live line.
    TrackLineInfo snapshot = *request->line.line;
    snapshot.slot = request->line.slot;
    if (float* target = slotPointer(snapshot)) {
      // A slot holds four floats per frame, of which the first two are left and right: frame 2
      // goes to floats 8 and 9, and the other two are not written.
      for (std::int32_t i = 0; i < n; ++i) {
        target[4 * i] = request->left[i];
        target[4 * i + 1] = request->right[i];
      }
      for (const LineAllocation& copy : request->copyTo) {
        if (!copy.stillHeld()) continue;
        TrackLineInfo destination = *copy.line;
        destination.slot = copy.slot;
        if (float* into = slotPointer(destination)) {
          // Only as many slots as both lines have are added, and at least one: 4 and 2 give 2,
          // while 0 and 2 give 1.
          const std::int64_t slots =
              std::max(std::min(request->line.line->slotsPerBlock, copy.line->slotsPerBlock), 1);
          k.addInto(into, target, slotFloats * slots);
        }
      }
    }
  }
  // The result is added once for each counted use of the line, so a count of 2 doubles its level
  // in this ring row.
  if (mix && request->ringIndex >= 0) {
    float* block = ring + static_cast<std::int64_t>(request->ringIndex) * slotFloats;
    for (std::int32_t times = 0; times < request->count; ++times) {
      for (std::int32_t i = 0; i < n; ++i) {
        block[4 * i] += request->left[i];
        block[4 * i + 1] += request->right[i];
      }
    }
  }
  spareMasterRequest_ = std::move(request);
}

// Decides, before a pass runs, what to do when one of its groups reads the line whose master
// result is still outstanding. A plain mix-down can be put off and replayed when the result
// arrives; any other reader forces the wait here.
void Engine::settleMasterRequest(std::vector<PassGroup>& groups, std::size_t groupCount,
                                 const std::vector<SynthNote*>& notes, std::int32_t pass) {
  if (!masterRequest) return;
  for (std::size_t g = 0; g < groupCount && masterRequest; ++g) {
    PassGroup& group = groups[g];
    const bool concerns = std::any_of(group.entries.begin(), group.entries.end(), [&](const PassEntry& entry) {
      return inputLineBefore(*entry.note, static_cast<std::size_t>(pass)) == masterRequest->line.line;
    });
    if (!concerns) continue;
    // A request of an earlier block has missed its own mix-down, so its audio is added to that
    // block's ring row as well.
    if (masterRequest->block < blockIndex) {
      completeMasterRequest(true);
      return;
    }
    PassEntry& entry = group.entries.front();
    TrackLineInfo* out = entry.note->passLines[pass];
    // Only a lone mix-down entry can be expressed as an addition afterwards. Several entries,
    // another shader or an output without a first slot need the audio in the line now, and the
    // passes that follow mix it themselves.
    if (group.entries.size() > 1 || entry.shader != &mixdown || out->firstSlot == -1) {
      completeMasterRequest(false);
      return;
    }
    // If a later pass of some note reads this output, putting the copy off would let that pass
    // read a line without the master audio.
    const bool readLater = std::any_of(notes.begin(), notes.end(), [&](const SynthNote* note) {
      for (std::size_t j = static_cast<std::size_t>(pass) + 1; j < note->passLines.size(); ++j) {
        if (note->passLines[j] != nullptr && inputLineBefore(*note, j) == out) return true;
      }
      return false;
    });
    if (readLater) {
      completeMasterRequest(false);
      return;
    }
    // The pass leaves this entry out, and completeMasterRequest adds the result into the recorded
    // output instead. The loop goes on, since other groups may read the same line.
    entry.skip = 1;
    growKeeping(masterRequest->copyTo, masterRequest->copyTo.size() + 1, discards);
    masterRequest->copyTo.push_back(LineAllocation::of(out));
  }
}

// Gets the block's latencies from the host before its effects run. With split initialisation just
// the mixer part is asked for here, and initMasterLatency supplies the other part; otherwise one
// call gives both.
void Engine::beginEffectsBlock() {
  latencyRecords.dropBefore(blockIndex - kLatencyRecordsKept);
  if (effectsHost == nullptr) return;
  if (batchingActive != 0 && effectsHost->hasSplitInitialize()) {
    // Outstanding batches are collected before the mixer is initialised for a new block.
    waitJobs();
    const std::int32_t latency = effectsHost->initializeMixer(masterLane);
    LatencyRecord& record = latencyRecords[blockIndex];
    record.second = latency;
    record.hasSecond = 1;
    return;
  }
  if (effectsHost->canInitializeProcessAudio()) {
    completeMasterRequest(true);
    const LatencyInfo info = effectsHost->initializeProcessAudio(masterLane);
    if (info.valid) {
      // The engine's own values take effect at once on this path, while the record keeps the
      // undivided numbers under the block's index.
      hostLatency = info.laneLatency / sampleRateWhole;
      mixerLatency = info.mixerLatency / sampleRateWhole;
      latencyRecords[blockIndex] = LatencyRecord{info.laneLatency, 1, info.mixerLatency, 1};
    }
  }
}

// Makes sure the current block's record has its first latency. Usually the previous block's master
// request brings it; the host is asked directly just when that did not happen.
void Engine::initMasterLatency() {
  if (batchingActive == 0 || effectsHost == nullptr || !effectsHost->hasSplitInitialize()) return;
  auto hasFirst = [&] {
    const LatencyRecord* found = latencyRecords.find(blockIndex);
    return found != nullptr && found->hasFirst != 0;
  };
  if (hasFirst()) return;
  completeMasterRequest(true);
  // Completing the outstanding request may have filled this very record, so it is looked up again
  // before the host is asked.
  if (hasFirst()) return;
  const std::int32_t latency = effectsHost->initializeMasterLatency(masterLane);
  LatencyRecord& record = latencyRecords[blockIndex];
  record.first = latency;
  record.hasFirst = 1;
}

// Like waitJobs, but also runs a mixer initialisation that no queued batch has taken along, after
// the jobs so that their batches come first.
void Engine::waitEffects() {
  if (mixerInitPending != 0) {
    mixerInitPending = 0;
    waitJobs();
    const std::int32_t latency = effectsHost->initializeMixer(masterLane);
    LatencyRecord& record = latencyRecords[blockIndex];
    record.second = latency;
    record.hasSecond = 1;
    return;
  }
  waitJobs();
}

// Redeems the tickets only; the jobs stay in the list and their remaining passes still have to be
// run by finishJob.
void Engine::waitJobs() {
  for (auto& job : jobs) collectJob(*job);
}

// Redeems a job's ticket once, however often it is called: `collected` is set after the wait, and
// later calls return at once.
void Engine::collectJob(EffectsJob& job) {
  if (job.collected) return;
  if (job.queued != 0) {
    QueuedBatchResult& waited = job.waited;
    if (job.queuedMixer != 0) {
      effectsHost->waitQueuedProcessAudioBatchMixer(job.ticket, waited);
    } else {
      effectsHost->waitQueuedProcessAudioBatch(job.ticket, waited);
    }
    // The mixer latency is filed under the job's block, not the engine's current one, which may be
    // further on by now. An invalid answer leaves the record alone.
    if (job.mixerInit != 0 && waited.valid) {
      LatencyRecord& record = latencyRecords[job.block];
      record.second = waited.mixerLatency;
      record.hasSecond = 1;
    }
  } else {
    effectsHost->waitProcessAudioBatch(job.ticket, job.waited.results);
  }
  job.collected = true;
}

// Finishes the outstanding blocks from oldest to newest.
void Engine::drainJobs() {
  while (!jobs.empty()) {
    std::unique_ptr<EffectsJob> job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    // The job has left the list, so this number is what keeps isBlockPending true for its block
    // until it is finished.
    jobInProgress = job->block;
    try {
      collectJob(*job);
      finishJob(*job);
    } catch (...) {
      jobInProgress = -1;
      throw;
    }
    keepJob(std::move(job));
  }
  jobInProgress = -1;
}

// The order matters: finishing a job runs the passes after the split, which can start a new master
// request that then has to be completed too.
void Engine::flush() {
  drainJobs();
  completeMasterRequest(true);
}

// A block is unfinished while its job waits in the list, while that job is being finished, or
// while its master result is outstanding.
bool Engine::isBlockPending(std::int64_t index) const {
  if (jobInProgress == index) return true;
  if (masterRequest && masterRequest->block == index) return true;
  return std::any_of(jobs.begin(), jobs.end(), [&](const auto& job) { return job->block == index; });
}

std::optional<Engine::PendingRange> Engine::pendingRange() const {
  if (jobs.empty()) return std::nullopt;
  return PendingRange{jobs.front()->time, jobs.back()->time};
}

// Takes over whichever latencies the record has and leaves the others as they were. The record is
// then erased, so a second call for the same block changes nothing.
void Engine::applyLatencyAt(std::int64_t index) {
  const LatencyRecord* found = latencyRecords.find(index);
  if (found == nullptr) return;
  if (found->hasFirst != 0) hostLatency = found->first / sampleRateWhole;
  if (found->hasSecond != 0) mixerLatency = found->second / sampleRateWhole;
  latencyRecords.erase(index);
}

// Renders the rest of an earlier block by putting the engine back into that block's state: line
// allocations, the notes' passes, time, block index and pass count. The current state is saved
// first and restored at the end, whether the passes succeed or throw.
void Engine::finishJob(EffectsJob& job) {
  const double savedTime = time;
  const std::int64_t savedBlock = blockIndex;
  const std::int32_t savedPassCount = passCount;
  std::vector<LineAllocation>& current = job.current;
  std::vector<std::uint8_t>& changed = job.changed;
  current.clear();
  changed.clear();
  growKeeping(current, job.lines.size(), discards);
  growKeeping(changed, job.lines.size(), discards);
  // Both lists run parallel to `job.lines` and must be filled before `give` overwrites the lines
  // with the job's allocations.
  for (const LineAllocation& allocation : job.lines) {
    current.push_back(LineAllocation::of(allocation.line));
    changed.push_back(allocation.stillHeld() ? 0 : 1);
  }
  auto give = [](const LineAllocation& allocation) {
    TrackLineInfo& line = *allocation.line;
    line.firstSlot = allocation.firstSlot;
    line.slotCount = allocation.slotCount;
    line.pass = allocation.pass;
    line.slot = allocation.slot;
  };
  // Exchanging the lists undoes itself when done twice, so the same function installs the job's
  // passes and later returns the notes their own. It counts by notes, as the per-note lists may be
  // longer.
  auto swapNotes = [&] {
    for (std::size_t i = 0; i < job.notes.size(); ++i) {
      std::swap(job.notes[i]->passLines, job.passLines[i]);
      std::swap(job.notes[i]->passShaders, job.passShaders[i]);
    }
  };
  auto restore = [&] {
    swapNotes();
    for (const LineAllocation& allocation : current) give(allocation);
    time = savedTime;
    blockIndex = savedBlock;
    passCount = savedPassCount;
    jobInProgress = -1;
    if (core::trace::mode() == core::trace::Mode::traceWithTaps) core::trace::setThreadSynthTime(time);
  };
  for (const LineAllocation& allocation : job.lines) give(allocation);
  swapNotes();
  time = job.time;
  blockIndex = job.block;
  passCount = job.passCount;
  jobInProgress = job.block;
  if (core::trace::mode() == core::trace::Mode::traceWithTaps) core::trace::setThreadSynthTime(time);
  try {
    for (std::size_t k = 0; k < job.requests.size(); ++k) {
      EffectsRequest& request = job.requests[k];
      const LaneResult result = job.collected && k < job.waited.results.size() ? job.waited.results[k] : LaneResult{};
      // The index of the line found here is also its index in `changed`.
      const auto line = std::find_if(job.lines.begin(), job.lines.end(),
                                     [&](const LineAllocation& allocation) { return allocation.line == request.line; });
      const bool lineChanged =
          line != job.lines.end() && changed[static_cast<std::size_t>(line - job.lines.begin())] != 0;
      if (lineChanged) {
        // The line was given to someone else meanwhile: only the results are kept.
        request.lane->storeResult(result, request.lane->isMaster && metronomeSounding != 0, request.job.left,
                                  request.job.right);
      } else {
        storeRequestResult(request, result);
      }
    }
    // The end is exclusive: with a split at pass 2 and 5 passes, passes 3 and 4 run. The output
    // goes to the ring row recorded in the job, not to that of the block being rendered now.
    runPasses(job.notes, job.splitPass + 1, job.passCount);
    copyLinesToOutput(job.rootNotes, job.ringIndex);
    // This must come before the restore, because it reads `blockIndex` to choose the record.
    initMasterLatency();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Finds the one pass that holds the effects lanes other than the master, or -1 when the block
// cannot be cut there. Lanes all in pass 1 give 1; lanes in passes 1 and 2 give -1. The checks
// after that ensure that the later passes depend on nothing the snapshot lacks.
std::int32_t Engine::findSplitPass(const std::vector<SynthNote*>& notes, const std::vector<SynthNote*>& rootNotes) {
  std::int32_t candidate = -1;
  for (const SynthNote* note : notes) {
    for (std::size_t i = 0; i < note->passShaders.size() && i < note->passLines.size(); ++i) {
      const SynthShaderInfo* shader = note->passShaders[i];
      if (shader == nullptr || note->passLines[i] == nullptr || shader->kind != kShaderVst) continue;
      const ControlHandler* controls = shader->controlsFor(*note);
      const std::int32_t lane = controls != nullptr ? controls->channel : -1;
      if (lane == masterLane || lane == -1) continue;
      if (candidate == -1) {
        candidate = static_cast<std::int32_t>(i);
      } else if (candidate != static_cast<std::int32_t>(i)) {
        return -1;
      }
    }
  }
  if (candidate < 0) return -1;
  // The shaders that run after the split; side inputs are checked against this set below.
  std::vector<const SynthShaderInfo*>& after = splitShaders_;
  after.clear();
  for (const SynthNote* note : notes) {
    for (std::size_t i = static_cast<std::size_t>(candidate) + 1; i < note->passShaders.size() && i < note->passLines.size();
         ++i) {
      if (note->passShaders[i] != nullptr && note->passLines[i] != nullptr) addShader(after, note->passShaders[i], discards);
    }
  }
  for (const SynthNote* note : notes) {
    for (std::size_t i = static_cast<std::size_t>(candidate); i < note->passLines.size(); ++i) {
      for (const auto& own : note->lines) {
        if (note->passLines[i] == own.get()) return -1;
      }
    }
    for (std::size_t i = static_cast<std::size_t>(candidate) + 1; i < note->passShaders.size() && i < note->passLines.size();
         ++i) {
      const SynthShaderInfo* shader = note->passShaders[i];
      if (shader == nullptr || note->passLines[i] == nullptr) continue;
      // The snapshot starts with the lines of the split pass. With a split at 2, a pass 3 that
      // reads from pass 1 would find a line the next block may have rewritten. A later pass
      // without input gives -1 and is refused too.
      if (inputPassBefore(*note, i) < candidate) return -1;
      // A side input that is not run in the later part would already have moved on to the next
      // block when this one is finished.
      for (const SynthShaderInfo* side : shader->params.sideInputs) {
        if (!holdsShader(after, side)) return -1;
      }
      if (shader->params.sideInput != nullptr && !holdsShader(after, shader->params.sideInput)) return -1;
    }
  }
  // A root note that ends before the split has its output in a line outside the snapshot, yet the
  // copy to the output happens in the later part. A note without lines has nothing to copy and
  // passes.
  for (const SynthNote* note : rootNotes) {
    std::int64_t lastPass = -1;
    if (lastLineOf(*note, &lastPass) != nullptr && lastPass < candidate) return -1;
  }
  return candidate;
}

// Tells whether rendering this block up to and including the split would disturb what an
// unfinished job still needs: its lines, or the shaders its later passes use, directly or as side
// inputs.
bool Engine::jobConflicts(const EffectsJob& job, const std::vector<SynthNote*>& notes, std::int32_t split) const {
  for (const LineAllocation& allocation : job.lines) {
    if (!allocation.stillHeld()) return true;
  }
  auto jobLine = [&](const TrackLineInfo* line) {
    return std::any_of(job.lines.begin(), job.lines.end(),
                       [&](const LineAllocation& allocation) { return allocation.line == line; });
  };
  for (const SynthNote* note : notes) {
    for (std::size_t p = 0; p <= static_cast<std::size_t>(split) && p < note->passLines.size(); ++p) {
      const SynthShaderInfo* shader = p < note->passShaders.size() ? note->passShaders[p] : nullptr;
      if (note->passLines[p] == nullptr) continue;
      // The effects lanes of the split pass hand their blocks to their own job.
      if (p == static_cast<std::size_t>(split) && shader != nullptr && shader->kind == kShaderVst) continue;
      if (jobLine(note->passLines[p])) return true;
      // The mix-down may be shared between blocks: makeJob leaves it out of the job's shaders, and
      // its output line was checked just above.
      if (shader == nullptr || shader == &mixdown) continue;
      if (job.usesShader(shader)) return true;
      for (const SynthShaderInfo* side : shader->params.sideInputs) {
        if (job.usesShader(side)) return true;
      }
      if (shader->params.sideInput != nullptr && job.usesShader(shader->params.sideInput)) return true;
    }
  }
  return false;
}

// Takes the snapshot that finishJob works from. Lines are recorded from the split pass on, but
// shaders only from the passes after it, because the split pass itself runs now. The batch fields
// are reset here, as a reused job carries old ones and takeBatch may not follow.
std::unique_ptr<Engine::EffectsJob> Engine::makeJob(std::int32_t split) {
  std::unique_ptr<EffectsJob> job = takeJob();
  job->block = blockIndex;
  job->time = time;
  copyKeeping(job->notes, activeNotes_, discards);
  copyKeeping(job->rootNotes, rootNotes_, discards);
  job->ringIndex = static_cast<std::int32_t>(blockIndex % kRingBlocks);
  job->splitPass = split;
  job->passCount = passCount;
  job->lines.clear();
  job->shaders.clear();
  job->requests.clear();
  job->hostJobs.clear();
  job->ticket = 0;
  job->queued = 0;
  job->mixerInit = 0;
  job->queuedMixer = 0;
  job->collected = false;
  // The per-note lists stay, with their room, past the notes of this block.
  growKeeping(job->passLines, job->notes.size(), discards);
  growKeeping(job->passShaders, job->notes.size(), discards);
  while (job->passLines.size() < job->notes.size()) job->passLines.emplace_back().reserve(kPassRoom);
  while (job->passShaders.size() < job->notes.size()) job->passShaders.emplace_back().reserve(kPassRoom);
  for (std::size_t n = 0; n < job->notes.size(); ++n) {
    const SynthNote* note = job->notes[n];
    copyKeeping(job->passLines[n], note->passLines, discards);
    copyKeeping(job->passShaders[n], note->passShaders, discards);
    for (std::size_t i = static_cast<std::size_t>(split); i < note->passLines.size(); ++i) {
      TrackLineInfo* line = note->passLines[i];
      if (line == nullptr) continue;
      // Each line is listed once even when several notes share it, so one entry describes its
      // allocation.
      const bool known = std::any_of(job->lines.begin(), job->lines.end(),
                                     [&](const LineAllocation& allocation) { return allocation.line == line; });
      if (!known) {
        growKeeping(job->lines, job->lines.size() + 1, discards);
        job->lines.push_back(LineAllocation::of(line));
      }
      if (i > static_cast<std::size_t>(split) && i < note->passShaders.size() && note->passShaders[i] != nullptr &&
          note->passShaders[i] != &mixdown) {
        addShader(job->shaders, note->passShaders[i], discards);
      }
    }
  }
  return job;
}

// Renders one block, cut at its effects pass when possible: the passes up to the split run now,
// their batch is queued as a new job, and the rest is finished when the job leaves the queue.
// Without a split, or when the split pass leaves no held batch, older blocks are finished first
// and this one is rendered in one go.
void Engine::renderPipelined() {
  const std::int32_t ringIndex = static_cast<std::int32_t>(blockIndex % kRingBlocks);
  const std::int32_t split = activeNotes_.empty() ? -1 : findSplitPass(activeNotes_, rootNotes_);
  if (split < 0) {
    drainJobs();
    ++drainedBlocks;
    ++oneGoBlocks;
    beginEffectsBlock();
    runPasses(activeNotes_, 0, passCount);
    copyLinesToOutput(rootNotes_, ringIndex);
    updateEmptyBlocks(rootNotes_);
    initMasterLatency();
    return;
  }
  // One conflict drains the whole queue, since blocks are finished in order. The loop must stop
  // there, because draining empties the list it walks.
  for (const auto& job : jobs) {
    if (jobConflicts(*job, activeNotes_, split)) {
      ++conflicts;
      drainJobs();
      break;
    }
  }
  runPasses(activeNotes_, 0, split);
  // With a queued mixer the initialisation is only marked as due, to be taken along by the batch
  // of the split pass.
  if (usesQueuedMixer()) {
    latencyRecords.dropBefore(blockIndex - kLatencyRecordsKept);
    mixerInitPending = 1;
  } else {
    beginEffectsBlock();
  }
  // Collects every job but the newest, whose batch may still be in work at the host: of three
  // jobs, the first two.
  for (std::size_t i = 0; i + 1 < jobs.size(); ++i) collectJob(*jobs[i]);
  std::unique_ptr<EffectsJob> job = makeJob(split);
  // These two fields make submitBatch queue and hold the batch of this pass. They are reset on a
  // throw as well, or later batches would be taken for the split pass's.
  splitPass = split;
  inPipelinedPass = 1;
  try {
    runPasses(activeNotes_, split, split + 1);
  } catch (...) {
    inPipelinedPass = 0;
    splitPass = -1;
    throw;
  }
  inPipelinedPass = 0;
  splitPass = -1;
  updateEmptyBlocks(rootNotes_);
  // The split pass's batch becomes the new job's, in the job's room.
  const bool pending = pendingBatch.held;
  if (pending) {
    job->takeBatch(pendingBatch);
  }
  std::vector<std::unique_ptr<EffectsJob>>& popped = poppedJobs_;
  popped.clear();
  // Makes room so that the queue has at most max(1, minQueued) jobs once the new one is added.
  // With minQueued 2 and three jobs waiting, two are taken out and one stays; a minQueued of 0
  // acts like 1.
  while (static_cast<std::int32_t>(jobs.size()) >= std::max(1, minQueued)) {
    growKeeping(popped, popped.size() + 1, discards);
    popped.push_back(std::move(jobs.front()));
    jobs.erase(jobs.begin());
    collectJob(*popped.back());
  }
  auto finishPopped = [&] {
    for (auto& done : popped) {
      jobInProgress = done->block;
      finishJob(*done);
    }
    jobInProgress = -1;
    for (auto& done : popped) keepJob(std::move(done));
    popped.clear();
  };
  if (pending) {
    // The new job joins the list before the older ones are finished, so isBlockPending already
    // reports the current block during that work.
    growKeeping(jobs, jobs.size() + 1, discards);
    jobs.push_back(std::move(job));
    finishPopped();
    ++pipelinedBlocks;
    return;
  }
  // The snapshot is not needed when no batch is held. The older blocks are finished first, those
  // taken out and then those still queued, before the current block's later passes run.
  keepJob(std::move(job));
  finishPopped();
  drainJobs();
  // No batch took the initialisation along and waitEffects did not run it, so it is done here,
  // before the later passes.
  if (mixerInitPending != 0) {
    mixerInitPending = 0;
    waitJobs();
    const std::int32_t latency = effectsHost->initializeMixer(masterLane);
    LatencyRecord& record = latencyRecords[blockIndex];
    record.second = latency;
    record.hasSecond = 1;
  }
  ++drainedBlocks;
  runPasses(activeNotes_, split + 1, passCount);
  copyLinesToOutput(rootNotes_, ringIndex);
  initMasterLatency();
}

}  // namespace tessaro::audio_engine::synth
