// The asynchronous and queued processing methods: one lane job and one batch on slots of their own,
// collected by ticket, and up to two batches queued for the queue thread, each after its own latency
// set-up and lane parameter changes. The threads, slots and queue are the engine core's; their jobs
// process copies of the arrays' samples, kept here with the arrays until the jobs are collected.
#include <mutex>
#include <thread>

#include "effects/js/fxrack/method_arguments.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/napi_argument_log.h"

using namespace tessaro::fxjs;
namespace models = tessaro::FxrackModels;

namespace {

// The number is read as a uint32, which drops a fraction: 7.9 matches ticket 7. A missing or
// non-number argument matches no ticket.
bool hasTicket(const Napi::CallbackInfo& info, std::uint32_t ticket) {
  return info.Length() >= 1 && info[0].IsNumber() && info[0].As<Napi::Number>().Uint32Value() == ticket;
}

// Result i belongs to job i, so the caller can pair them by index. It reads the jobs' results
// without a lock, so the jobs must be finished and collected first.
Napi::Array resultsOf(Napi::Env env, const std::vector<TsoIeFullEngine::LaneJob>& jobs) {
  Napi::Array results = Napi::Array::New(env, jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i)
    results.Set(std::uint32_t(i), models::toNapiProcessAudioResult(env, jobs[i].result));
  return results;
}

}  // namespace

NapiFxrack::Methods NapiFxrack::asyncProcessingMethods() {
  return {
      InstanceMethod<&NapiFxrack::processAudioAsync>("processAudioAsync", kMethodAttributes),
      InstanceMethod<&NapiFxrack::waitProcessAudio>("waitProcessAudio", kMethodAttributes),
      InstanceMethod<&NapiFxrack::processAudioBatchAsync>("processAudioBatchAsync", kMethodAttributes),
      InstanceMethod<&NapiFxrack::waitProcessAudioBatch>("waitProcessAudioBatch", kMethodAttributes),
      InstanceMethod<&NapiFxrack::queueProcessAudioBatch>("queueProcessAudioBatch", kMethodAttributes),
      InstanceMethod<&NapiFxrack::waitQueuedProcessAudioBatch>("waitQueuedProcessAudioBatch", kMethodAttributes),
  };
}

// Posts a single lane job and returns its ticket, which waitProcessAudio must be given back. All
// checks and JavaScript reads come before the slot is touched, so a call that throws there leaves
// the slot as it was.
Napi::Value NapiFxrack::processAudioAsync(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "processAudioAsync");
  const Napi::Env env = info.Env();
  TsoIeFullEngine::AsyncJobs& slot = core->jobSlot;
  if (slot.thread->isPosted()) throw Napi::Error::New(env, "processAudioAsync: a job is still in flight");
  if (info.Length() < 4) throw Napi::TypeError::New(env, "processAudioAsync expects (lane, left, right, audioPlayhead)");
  // The positional arguments are packed into an object so that readLaneJob can read them just as
  // it reads the elements of a batch.
  Napi::Object object = Napi::Object::New(env);
  object.Set("lane", info[0]);
  object.Set("left", info[1]);
  object.Set("right", info[2]);
  object.Set("audioPlayhead", info[3]);
  // Read into this call's own job: the playhead's getters run JavaScript, which may post, collect
  // and post the slot again while the job is only half read.
  std::vector<LaneJob> jobs(1);
  KeptArrays kept;
  readLaneJob(object, jobs.front(), kept);
  copyInputs(jobs, kept);
  // Asked again because the getters may have posted the slot since the first check; overwriting it
  // now would pull the samples from under a running job.
  if (slot.thread->isPosted()) throw Napi::Error::New(env, "processAudioAsync: a job is still in flight");
  if (core->laneHeldAsynchronously(jobs.front().lane))
    throw Napi::Error::New(env, "processAudioAsync: the lane is still processing in an async batch");

  // Taken only after the last JavaScript read, so no getter can run, and call back into these
  // methods, while the mutex is held.
  const std::lock_guard processing(core->processingMutex);
  // Moved, the vectors keep their storage: the jobs still point into the kept samples.
  slot.jobs = std::move(jobs);
  jobSlotArrays = std::move(kept);
  slot.initializeNext = false;
  core->jobSlotLane = std::int32_t(slot.jobs.front().lane);
  return Napi::Number::New(env, core->startAsync(slot));
}

// A ticket is good for one wait, since the slot must be posted as well as the number match. The
// outputs go back into the caller's arrays, and the returned object carries only the job's result.
Napi::Value NapiFxrack::waitProcessAudio(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "waitProcessAudio");
  TsoIeFullEngine::AsyncJobs& slot = core->jobSlot;
  if (!slot.thread->isPosted() || !hasTicket(info, slot.ticket)) throw Napi::Error::New(info.Env(), "wait: unknown ticket");
  // Collecting comes first: until then the job may still be writing the samples that copyOutputs
  // reads.
  slot.thread->collect();
  copyOutputs(jobSlotArrays);
  // From here the slot's job points at released samples; only its result may still be read.
  jobSlotArrays.clear();
  return models::toNapiProcessAudioResult(info.Env(), slot.jobs.front().result);
}

// Posts several lanes as one batch, each lane at most once. An empty array is accepted and posts a
// batch without jobs, whose wait returns an empty array.
Napi::Value NapiFxrack::processAudioBatchAsync(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "processAudioBatchAsync");
  const Napi::Env env = info.Env();
  TsoIeFullEngine::AsyncJobs& slot = core->batchSlot;
  if (core->batchWorkInFlight()) throw Napi::Error::New(env, "processAudioBatchAsync: a batch is still in flight");
  if (info.Length() < 1 || !info[0].IsArray())
    throw Napi::TypeError::New(env, "processAudioBatchAsync expects an array of jobs");
  const Napi::Array elements = info[0].As<Napi::Array>();
  // The batch's own jobs until it is posted: any getter may post, collect and post the slot again.
  std::vector<LaneJob> jobs(elements.Length());
  KeptArrays kept;
  // The count is fixed by the vector. Elements a getter adds are ignored, and if it shortens the
  // array, the missing ones read as undefined and throw the TypeError.
  for (std::uint32_t i = 0; i < jobs.size(); ++i) {
    const Napi::Value element = elements.Get(i);
    if (!isObjectLike(element)) throw Napi::TypeError::New(env, "processAudioBatchAsync job must be an object");
    readLaneJob(element.ToObject(), jobs[i], kept);
    // Compared with the earlier jobs only, which covers each pair once: lanes 0, 1, 0 throw at the
    // third job.
    for (std::uint32_t earlier = 0; earlier < i; ++earlier)
      if (jobs[earlier].lane == jobs[i].lane) throw Napi::Error::New(env, "processAudioBatchAsync got the same lane twice");
  }
  if (core->batchWorkInFlight()) throw Napi::Error::New(env, "processAudioBatchAsync: a batch is still in flight");
  if (core->namesJobSlotLane(jobs))
    throw Napi::Error::New(env, "processAudioBatchAsync: a lane of the batch is still processing asynchronously");
  copyInputs(jobs, kept);
  slot.jobs = std::move(jobs);
  batchSlotArrays = std::move(kept);
  return Napi::Number::New(env, core->startAsync(slot));
}

Napi::Value NapiFxrack::waitProcessAudioBatch(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "waitProcessAudioBatch");
  TsoIeFullEngine::AsyncJobs& slot = core->batchSlot;
  if (!slot.thread->isPosted() || !hasTicket(info, slot.ticket)) throw Napi::Error::New(info.Env(), "wait: unknown ticket");
  slot.thread->collect();
  copyOutputs(batchSlotArrays);
  batchSlotArrays.clear();
  return resultsOf(info.Env(), slot.jobs);
}

// A batch counts against the limit until waitQueuedProcessAudioBatch takes it out, even when its
// processing is done. With the queue full, a further call throws until the oldest batch has been
// collected.
void NapiFxrack::requireQueueRoom(Napi::Env env) {
  if (core->batchSlot.thread->isPosted())
    throw Napi::Error::New(env, "queueProcessAudioBatch: a processAudioBatchAsync batch is still in flight");
  const std::lock_guard lock(core->queueMutex);
  if (core->batchQueue.size() >= TsoIeFullEngine::kMaxQueuedBatches)
    throw Napi::Error::New(env, "queueProcessAudioBatch: too many batches queued");
}

// Builds the whole batch privately, then hands it to the queue thread. JavaScript getters can run
// up to the second requireQueueRoom call, so nothing shared is changed before it.
Napi::Value NapiFxrack::queueProcessAudioBatch(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "queueProcessAudioBatch");
  const Napi::Env env = info.Env();
  requireQueueRoom(env);
  if (info.Length() < 1 || !info[0].IsArray())
    throw Napi::TypeError::New(env, "queueProcessAudioBatch expects an array of jobs");

  const Napi::Array elements = info[0].As<Napi::Array>();
  // The length at the call: a getter may lengthen the array.
  const std::uint32_t count = elements.Length();
  auto batch = std::make_unique<TsoIeFullEngine::QueuedBatch>();
  batch->jobs.assign(count, LaneJob());
  batch->changes.clear();
  // Where each job's changes begin in the batch's list; they point there once all are read.
  std::vector<std::size_t> firstChanges(std::size_t(count) + 1, 0);
  KeptArrays kept;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Napi::Value element = elements.Get(i);
    if (!isObjectLike(element)) throw Napi::TypeError::New(env, "queueProcessAudioBatch job must be an object");
    const Napi::Object object = element.ToObject();
    // The reference stays valid through the loop because the jobs vector has its final size
    // already.
    LaneJob& job = batch->jobs[i];
    readLaneJob(object, job, kept);
    for (std::uint32_t earlier = 0; earlier < i; ++earlier)
      if (batch->jobs[earlier].lane == job.lane) throw Napi::Error::New(env, "queueProcessAudioBatch got the same lane twice");
    const Napi::Value changes = object.Get("parameterChanges");
    if (isObjectLike(changes)) readParameterChanges(info, changes, batch->changes);
    // An end offset for this job and the start of the next. Jobs with 2, 0 and 3 changes give 0,
    // 2, 2, 5, so the second job gets an empty span and the third the entries 2 to 4.
    firstChanges[i + 1] = batch->changes.size();
  }
  // The spans are made only now, since appending to the change list can move its storage and would
  // leave earlier pointers dangling.
  for (std::uint32_t i = 0; i < count; ++i) {
    batch->jobs[i].parameterChanges = std::span<const FxrackEngine::ParameterChange>(
        batch->changes.data() + firstChanges[i], firstChanges[i + 1] - firstChanges[i]);
  }
  // Latency set-up before the batch, for a master channel; a negative index names no lane.
  if (info.Length() >= 2 && isObjectLike(info[1])) {
    const Napi::Value master = info[1].ToObject().Get("initializeMaster");
    if (master.IsNumber()) batch->masterLane = master.As<Napi::Number>().Int32Value();
  }
  // The getters above may have posted a batch or queued others meanwhile.
  requireQueueRoom(env);
  if (core->namesJobSlotLane(batch->jobs))
    throw Napi::Error::New(env, "queueProcessAudioBatch: a lane of the batch is still processing asynchronously");
  // Copied after the last getter, so the batch processes the samples as they stand when it is
  // queued.
  copyInputs(batch->jobs, kept);

  core->getLanePool();
  // The thread starts with the first queued batch and is kept for later ones. It holds a raw
  // pointer to the core, which must therefore outlive it.
  if (!core->queueThread.joinable()) {
    TsoIeFullEngine* queueOwner = core.get();
    core->queueThread = std::thread([queueOwner] { queueOwner->queueLoop(); });
  }
  batch->ticket = ++core->nextTicket;
  // Kept aside because the batch is moved into the queue, where the queue thread may already be
  // working on it when the ticket is returned.
  const std::uint32_t ticket = batch->ticket;
  {
    const std::lock_guard lock(core->queueMutex);
    core->batchQueue.push_back(std::move(batch));
    // Changed under the same lock as the queue, here and on removal, so that the counter and the
    // queue's length move together.
    ++core->queuedBatches;
  }
  // Appended in the same order as the batches, so the front entry here belongs to the front batch
  // there.
  queuedArrays.push_back(std::move(kept));
  core->queueWork.notify_all();
  return Napi::Number::New(env, ticket);
}

// Batches are collected strictly oldest first; the ticket of a younger batch throws even if that
// batch is done. The call blocks the JavaScript thread until the oldest one is finished.
Napi::Value NapiFxrack::waitQueuedProcessAudioBatch(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "waitQueuedProcessAudioBatch");
  const Napi::Env env = info.Env();
  std::unique_ptr<TsoIeFullEngine::QueuedBatch> taken;
  std::optional<std::pair<std::int32_t, std::int32_t>> latency;
  {
    std::unique_lock lock(core->queueMutex);
    auto& queue = core->batchQueue;
    if (queue.empty() || !hasTicket(info, queue.front()->ticket))
      throw Napi::Error::New(env, "waitQueuedProcessAudioBatch: not the oldest queued ticket");
    // Also waits for the next batch's preparation, because its latencies are reported below and
    // are not ready before that.
    core->queueProgress.wait(lock, [&queue] { return queue.front()->done && (queue.size() < 2 || queue[1]->prepared); });
    taken = std::move(queue.front());
    queue.erase(queue.begin());
    --core->queuedBatches;
    // The next batch's latencies take precedence. If ticket 5 is collected while ticket 6 waits
    // with master lane 3, the pair is that of 6; with no next batch, or one without a master lane,
    // it is that of 5, or null if 5 has none either.
    if (!queue.empty() && queue.front()->masterLane >= 0)
      latency = {queue.front()->mixerLatency, queue.front()->masterLatency};
    else if (taken->masterLane >= 0)
      latency = {taken->mixerLatency, taken->masterLatency};
  }
  // The batch has left the queue and belongs to this call, so its results are read without the
  // lock and the queue thread is not held up.
  Napi::Object result = Napi::Object::New(env);
  result.Set("results", resultsOf(env, taken->jobs));
  if (latency) {
    Napi::Object pair = Napi::Object::New(env);
    pair.Set("mixerLatency", latency->first);
    pair.Set("masterLatency", latency->second);
    result.Set("latency", pair);
  } else {
    result.Set("latency", env.Null());
  }
  copyOutputs(queuedArrays.front());
  queuedArrays.pop_front();
  return result;
}
