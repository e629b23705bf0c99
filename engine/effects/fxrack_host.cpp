// The effects host's creation, destruction, lane availability and every processing and parameter
// call over the library's table.
#include "engine/effects/fxrack_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/core/memory/memory_report.h"
#include "engine/effects/fxrack_library.h"

namespace tessaro::audio_engine::effects {
namespace {

// The gains are passed by position: both reduction gains come first, then both output gains. The
// order has to follow that of synth::LaneResult.
synth::LaneResult laneResult(const TsoIeFullProcessAudioResult& result) {
  return synth::LaneResult{result.limiterReductionGain, result.trackCompressorReductionGain, result.limiterOutputGain,
                           result.trackCompressorOutputGain};
}

// The library's results into `out` (emptied first; its room is kept).
void laneResultsInto(const std::vector<TsoIeFullProcessAudioResult>& results, std::vector<synth::LaneResult>& out) {
  out.clear();
  for (const TsoIeFullProcessAudioResult& result : results) out.push_back(laneResult(result));
}

TsoIeFullPlayhead playhead(const synth::Transport& transport) {
  TsoIeFullPlayhead out{};
  out.bpm = transport.tempo;
  out.timeInSamples = static_cast<std::int64_t>(transport.samplePosition);
  out.beatPosition = transport.beatPosition;
  // Keeps the copy below within both arrays: if either side changes its size, the build stops.
  static_assert(sizeof out.unread == sizeof transport.reserved);
  std::memcpy(out.unread, transport.reserved, sizeof out.unread);
  return out;
}

// The library's record of a change; it points into the change's texts.
TsoIeFullParameterChange parameterRecord(const synth::ParameterChange& change) {
  // A change without a parameter id sends its name in both places, so one named "gain" gives
  // "gain" twice. A missing plugin id becomes null rather than an empty text. The pointers hold
  // only while the change stays where it is with its texts untouched.
  return TsoIeFullParameterChange{change.hasParameterId ? change.parameterId.c_str() : change.parameterName.c_str(),
                                  change.parameterName.c_str(),
                                  change.hasPluginId ? change.pluginId.c_str() : nullptr,
                                  static_cast<float>(change.value)};
}

// The library's records of the changes, into `records` (emptied first; its room is kept).
void parameterRecordsInto(const std::vector<synth::ParameterChange>& changes,
                          std::vector<TsoIeFullParameterChange>& records) {
  records.clear();
  records.reserve(changes.size());
  for (const synth::ParameterChange& change : changes) records.push_back(parameterRecord(change));
}

// The record refers to the caller's own buffers, unlike processAudio, which works on copies; for
// an asynchronous job they must therefore outlive the library's work on them. Fields not set here
// are zero, so a job carries no parameter changes unless queueBatch adds them.
TsoIeFullLaneJob libraryJob(const synth::LaneJob& job) {
  if (job.left == nullptr || job.right == nullptr) throw std::invalid_argument("lane job without buffers");
  TsoIeFullLaneJob record{};
  record.lane = job.lane;
  record.left = job.left;
  record.right = job.right;
  record.audioPlayhead = playhead(job.transport);
  return record;
}

// A job must have exactly the library's block length. The record made by libraryJob is given no
// frame count, so a shorter block could not be announced to the library.
void checkFramesOf(const synth::LaneJob& job, std::int32_t maxFrames) {
  if (job.frames != maxFrames) {
    throw std::invalid_argument("lane job of " + std::to_string(job.frames) + " samples, the library takes " +
                                std::to_string(maxFrames));
  }
}

// Used for refusals by the library and for unknown tickets, which surface as runtime_error. Calls
// made in a forbidden order throw logic_error instead, so a caller can tell the two apart.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// Guards logDone, which is shared by all hosts of the process.
std::mutex logMutex;
bool logDone = false;

}  // namespace

std::unique_ptr<FxrackHost> FxrackHost::create(const std::string& libraryPath, std::string* error,
                                               const std::string& logPath) {
  std::string reason;
  // Taken before the library is loaded, so that the growth measured further down covers the
  // library, its engine and the host's own buffers.
  const std::int64_t mark = core::memory::heapMark();
  LoadedTable table = loadFxrackLibrary(libraryPath, reason);
  if (!table.ok) {
    if (error != nullptr) *error = reason;
    return nullptr;
  }
  if (!logPath.empty()) {
    // One log per process: the first host with a log path opens it; hosts without one leave it.
    std::lock_guard<std::mutex> lock(logMutex);
    if (!logDone) {
      // Set before the slot is looked up, so a library without a log function counts as done too
      // and later hosts do not try again.
      logDone = true;
      if (auto initializeLog = slotFunction<TsoIeFullInitializeLogFn>(table, TSO_IE_FULL_INITIALIZE_LOG)) {
        initializeLog(logPath.c_str(), 3, 1000, 1, 1);
      }
    }
  }
  auto createEngine = slotFunction<TsoIeFullCreateEngineFn>(table, TSO_IE_FULL_CREATE_ENGINE);
  TsoIeFullEngine* engine = createEngine != nullptr ? createEngine() : nullptr;
  if (engine == nullptr) {
    if (error != nullptr) *error = "fxrack_c could not create an engine";
    return nullptr;
  }
  std::unique_ptr<FxrackHost> host(new FxrackHost(table, engine));
  // Other heap activity can make the growth negative. It is raised to 0 before the cast, as -1
  // would otherwise be booked as 18446744073709551615 bytes.
  host->libraryAccount_ =
      core::memory::Account(core::memory::Category::effectsLibrary, core::memory::Kind::heap,
                            static_cast<std::uint64_t>(std::max<std::int64_t>(core::memory::heapGrowthSince(mark), 0)),
                            0);
  if (auto supply = slotFunction<TsoIeFullSupplyParameterChangedCallbackFn>(
          table, TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK)) {
    // The library gets the bare address of the host as its context. It stays right when the
    // unique_ptr is moved to the caller, because the host itself does not move, and the destructor
    // ends the engine before the host is gone.
    supply(engine, &FxrackHost::onParameterChanged, host.get());
  }
  if (auto supply = slotFunction<TsoIeFullSupplyPluginHostEventCallbackFn>(
          table, TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK)) {
    supply(engine, &FxrackHost::onHostEvent, host.get());
  }
  return host;
}

// The buffer sizes are read from maxFrames_ and processLeft_, so the class has to declare those
// two ahead of the members that use them: members are initialized in declaration order, not in the
// order written here. A negative block length counts as 0, since cast to size_t it would ask for a
// huge buffer.
FxrackHost::FxrackHost(LoadedTable table, TsoIeFullEngine* engine)
    : table_(table),
      engine_(engine),
      maxFrames_(static_cast<std::int32_t>(table.table->blockFrames)),
      processLeft_(static_cast<std::size_t>(std::max(maxFrames_, 0)), 0.0f),
      processRight_(processLeft_.size(), 0.0f),
      loopcloudLeft_(processLeft_.size(), 0.0f),
      loopcloudRight_(processLeft_.size(), 0.0f),
      tickets_(kTicketRoom) {
  // One flat block holds all cells, each TSO_IE_FULL_ID_BYTES long.
  instanceCells_.resize(synth::MultiEffectInstances::kCells * TSO_IE_FULL_ID_BYTES);
  // A batch names each lane once: room for every lane a desk has, and for their changes of a block.
  batchRecords_.reserve(kBatchRoom);
  batchResults_.reserve(kBatchRoom);
  // Room for eight changes per lane on average. This is no limit: a larger batch makes the vector
  // grow, at the price of an allocation.
  queuedChanges_.reserve(8 * kBatchRoom);
  // One more than the number of jobs, because queueBatch adds an end mark after the last job's
  // start.
  firstQueuedChanges_.reserve(kBatchRoom + 1);
}

FxrackHost::~FxrackHost() {
  // Destroying the library's engine joins its job threads: no job runs after this.
  if (engine_ != nullptr) {
    if (auto destroy = slotFunction<TsoIeFullDestroyEngineFn>(table_, TSO_IE_FULL_DESTROY_ENGINE)) destroy(engine_);
  }
  takePendingLoads();
}

// Throws when a call on this lane would meet work in flight. A batch that initializes the mixer
// blocks every lane except its mixer lane, whether or not the lane has a job in it; other tickets
// block just the lanes they name. With ticket 7 running lanes 1 and 2 and initializing the mixer
// on lane 0, lane 3 is refused by the first pass and lane 0 gets through both. The mixer pass
// covers all tickets first, so its message wins when both reasons apply.
void FxrackHost::checkLane(std::int32_t lane, const char* name) const {
  tickets_.forEach([&](std::int32_t ticket, const TicketBook& book) {
    if (book.initializesMixer && book.mixerLane != lane) {
      throw std::logic_error(std::string(name) + " on lane " + std::to_string(lane) +
                             " while a batch that initializes the mixer (ticket " + std::to_string(ticket) +
                             ") is in flight");
    }
  });
  tickets_.forEach([&](std::int32_t ticket, const TicketBook& book) {
    if (book.inFlight && std::find(book.lanes.begin(), book.lanes.end(), lane) != book.lanes.end()) {
      throw std::logic_error(std::string(name) + " on lane " + std::to_string(lane) + " while its job (ticket " +
                             std::to_string(ticket) + ") is in flight");
    }
  });
}

// Stricter than checkLane: a job in flight on any lane is enough to throw.
void FxrackHost::checkIdle(const char* name) const {
  std::size_t inFlight = 0;
  tickets_.forEach([&](std::int32_t, const TicketBook& book) { inFlight += book.inFlight ? 1 : 0; });
  if (inFlight > 0) {
    throw std::logic_error(std::string(name) + " while " + std::to_string(inFlight) + " lane job(s) are in flight");
  }
}

// Records what the later checks and waits need to know about a ticket. inFlight holds until
// endTicket and makes checkLane refuse the lanes listed here. counted marks a batch whose number
// of results has not been taken yet; a single job has none to take.
void FxrackHost::bookTicket(std::int32_t ticket, const synth::LaneJob* jobs, std::size_t count, bool batch) {
  TicketBook& book = tickets_.claim(ticket);
  book.counted = batch;
  book.jobCount = batch ? count : 0;
  book.inFlight = true;
  book.lanes.clear();
  for (std::size_t i = 0; i < count; ++i) book.lanes.push_back(jobs[i].lane);
  // Cleared for each booking; queueProcessAudioBatchMixer sets it afterwards when its batch does
  // initialize the mixer.
  book.initializesMixer = false;
}

// Gives batchResults_ one zeroed entry per job, so a batch of 5 makes room for 5 results. It has
// to run before the library's wait, which is told the size of batchResults_. The count can be
// taken once: a second wait for the same batch, or a batch wait on a single job's ticket, gets
// false and never reaches the library.
bool FxrackHost::takeJobCount(std::int32_t ticket) {
  TicketBook* book = tickets_.find(ticket);
  if (book == nullptr || !book->counted) return false;
  batchResults_.assign(static_cast<std::size_t>(book->jobCount), TsoIeFullProcessAudioResult{});
  book->counted = false;
  releaseWhenDone(*book, ticket);
  return true;
}

// Call it only after the library's wait has succeeded, because it opens the ticket's lanes to
// checkLane again. An unknown ticket is ignored.
void FxrackHost::endTicket(std::int32_t ticket) {
  TicketBook* book = tickets_.find(ticket);
  if (book == nullptr) return;
  book->inFlight = false;
  book->initializesMixer = false;
  releaseWhenDone(*book, ticket);
}

// The book may be given back here, so callers must not use their reference to it afterwards.
void FxrackHost::releaseWhenDone(TicketBook& book, std::int32_t ticket) {
  if (!book.held()) tickets_.release(ticket);
}

void FxrackHost::checkFrames(const std::vector<synth::LaneJob>& jobs) const {
  for (const synth::LaneJob& job : jobs) checkFramesOf(job, maxFrames_);
}

void FxrackHost::libraryJobsInto(const std::vector<synth::LaneJob>& jobs, std::vector<TsoIeFullLaneJob>& out) const {
  out.clear();
  out.reserve(jobs.size());
  for (const synth::LaneJob& job : jobs) out.push_back(libraryJob(job));
}

// Needs all lanes idle, as checkIdle enforces. The library reports the mixer's latency before the
// master's, while LatencyInfo takes the master's first. Both are 0 when the library lacks the
// slot.
synth::LatencyInfo FxrackHost::initializeProcessAudio(std::int32_t masterLane) {
  checkIdle("initializeProcessAudio");
  std::int32_t mixerLatency = 0;
  std::int32_t masterLatency = 0;
  if (auto initialize =
          slotFunction<TsoIeFullInitializeProcessAudioFn>(table_, TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO)) {
    initialize(engine_, masterLane, &mixerLatency, &masterLatency);
  }
  return synth::LatencyInfo{static_cast<double>(masterLatency), static_cast<double>(mixerLatency), true};
}

void FxrackHost::resetProcessing(std::int32_t lane) {
  checkLane(lane, "resetProcessing");
  if (auto reset = slotFunction<TsoIeFullResetProcessingFn>(table_, TSO_IE_FULL_RESET_PROCESSING)) {
    reset(engine_, lane);
  }
}

void FxrackHost::prepareLanes(const std::vector<std::int32_t>& lanes) {
  if (lanes.empty()) return;
  if (auto prepare = slotFunction<TsoIeFullPrepareLanesFn>(table_, TSO_IE_FULL_PREPARE_LANES)) {
    prepare(engine_, lanes.data(), static_cast<std::int32_t>(lanes.size()));
  }
}

// Compares with what was last stored for this lane and instance, as long as the lane's revision is
// still the same; after a change of revision the memo counts as absent. Ids are compared by
// position, so the same parameters in another order count as changed. With "mix" at 0.5 stored,
// 0.5 again gives false, while 0.6 or an empty list gives true. Without a usable memo, an empty
// list gives false, as there is nothing to send.
bool FxrackHost::multiEffectParametersChanged(std::int32_t lane, const std::string& instance,
                                              const std::vector<synth::MultiEffectParameter>& parameters) {
  const auto laneMemo = multiEffectParameterMemo_.find(lane);
  if (laneMemo != multiEffectParameterMemo_.end()) {
    const auto entry = laneMemo->second.find(instance);
    if (entry != laneMemo->second.end() && entry->second.laneRevision == laneRevision(lane)) {
      const std::vector<synth::MultiEffectParameter>& stored = entry->second.parameters;
      if (stored.size() != parameters.size()) return true;
      for (std::size_t index = 0; index < stored.size(); ++index) {
        // A NaN never equals, so it is always sent again.
        if (stored[index].id != parameters[index].id || !(stored[index].value == parameters[index].value)) {
          return true;
        }
      }
      return false;
    }
  }
  return !parameters.empty();
}

void FxrackHost::setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                          const std::vector<synth::MultiEffectParameter>& parameters) {
  if (!multiEffectParametersChanged(lane, instance, parameters)) return;
  // Comes before the memo is written: if it throws, the memo still holds the old values and a
  // repeated call is sent rather than taken for unchanged.
  checkLane(lane, "setMultiEffectParameters");
  // The memo's entry is written in place, in the room it has, and so are the names and values.
  MemoEntry& memo = multiEffectParameterMemo_[lane][instance];
  memo.laneRevision = laneRevision(lane);
  memo.parameters = parameters;
  // The names point into the caller's parameters, so the list is good for this one call and is
  // rebuilt each time.
  multiEffectNames_.clear();
  multiEffectValues_.clear();
  for (const synth::MultiEffectParameter& parameter : parameters) {
    multiEffectNames_.push_back(parameter.id.c_str());
    multiEffectValues_.push_back(parameter.value);
  }
  if (auto set = slotFunction<TsoIeFullSetMultiEffectParametersFn>(table_, TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS)) {
    set(engine_, lane, instance.c_str(), multiEffectNames_.data(), multiEffectValues_.data(),
        static_cast<std::int32_t>(multiEffectNames_.size()));
  }
}

// An empty list skips the lane check but is still passed to the library, with a count of 0.
void FxrackHost::setParameters(std::int32_t lane, const std::vector<synth::ParameterChange>& changes) {
  if (!changes.empty()) checkLane(lane, "setParameters");
  parameterRecordsInto(changes, parameterRecords_);
  if (auto set = slotFunction<TsoIeFullSetParametersFn>(table_, TSO_IE_FULL_SET_PARAMETERS)) {
    set(engine_, lane, parameterRecords_.data(), static_cast<std::int32_t>(parameterRecords_.size()));
  }
}

// The changes are moved to their final place before the records are made, because the records
// point into their texts. Returning the pair keeps that intact, as a moved vector hands over its
// elements without relocating them. In a copy, the records would still point to the texts of the
// original.
FxrackHost::PreparedParameters FxrackHost::prepareParameters(std::vector<synth::ParameterChange> changes) {
  PreparedParameters prepared;
  prepared.changes = std::move(changes);
  parameterRecordsInto(prepared.changes, prepared.records);
  return prepared;
}

// Sends records made earlier by prepareParameters, so no list is built here. An empty set returns
// at once, before the lane check.
void FxrackHost::setParametersPrepared(std::int32_t lane, const PreparedParameters& prepared) {
  if (prepared.records.empty()) return;
  checkLane(lane, "setParameters");
  if (auto set = slotFunction<TsoIeFullSetParametersFn>(table_, TSO_IE_FULL_SET_PARAMETERS)) {
    set(engine_, lane, prepared.records.data(), static_cast<std::int32_t>(prepared.records.size()));
  }
}

void FxrackHost::enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) {
  checkLane(lane, "enablePluginProcessing");
  if (auto enable = slotFunction<TsoIeFullEnablePluginProcessingFn>(table_, TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING)) {
    enable(engine_, lane, pluginId.c_str(), enabled ? 1 : 0);
  }
}

// The library is given no frame count, so it gets buffers of its full block length instead of the
// caller's, which may be shorter. The frames are clamped to that length: with blocks of 512, a
// call with 600 frames processes the first 512 and leaves the other 88 as they were. Without the
// slot, the audio comes back unchanged.
void FxrackHost::processLoopcloudAudio(float* left, float* right, std::int32_t frames,
                                       const synth::Transport& transport) {
  const std::size_t count = static_cast<std::size_t>(std::clamp(frames, 0, maxFrames_));
  std::copy_n(left, count, loopcloudLeft_.begin());
  std::copy_n(right, count, loopcloudRight_.begin());
  const TsoIeFullPlayhead head = playhead(transport);
  if (auto process = slotFunction<TsoIeFullProcessLoopcloudAudioFn>(table_, TSO_IE_FULL_PROCESS_LOOPCLOUD_AUDIO)) {
    process(engine_, loopcloudLeft_.data(), loopcloudRight_.data(), &head);
  }
  std::copy_n(loopcloudLeft_.begin(), count, left);
  std::copy_n(loopcloudRight_.begin(), count, right);
}

// Works on copies of the block, with the same clamping as processLoopcloudAudio. The list of
// changes is not read or written. If the library lacks the slot, the audio stays as it was and all
// gains in the result are 0.
std::optional<synth::LaneResult> FxrackHost::processAudio(std::int32_t lane, float* left, float* right,
                                                          std::int32_t frames, const synth::Transport& transport,
                                                          std::vector<synth::ParameterChange>&) {
  checkLane(lane, "processAudio");
  const std::size_t count = static_cast<std::size_t>(std::clamp(frames, 0, maxFrames_));
  std::copy_n(left, count, processLeft_.begin());
  std::copy_n(right, count, processRight_.begin());
  const TsoIeFullPlayhead head = playhead(transport);
  TsoIeFullProcessAudioResult result{};
  if (auto process = slotFunction<TsoIeFullProcessAudioFn>(table_, TSO_IE_FULL_PROCESS_AUDIO)) {
    process(engine_, lane, processLeft_.data(), processRight_.data(), &head, &result);
  }
  std::copy_n(processLeft_.begin(), count, left);
  std::copy_n(processRight_.begin(), count, right);
  return laneResult(result);
}

// This check and the two below build on each other: the split initialize needs the async group,
// and the queued mixer needs both. A method therefore tests only the highest group it uses, and
// after that test it calls its slots without looking for null.
bool FxrackHost::hasAsyncProcessing() { return hasAsyncGroup(table_); }

bool FxrackHost::hasSplitInitialize() { return hasAsyncProcessing() && hasSplitInitializeGroup(table_); }

bool FxrackHost::hasQueuedMixer() { return hasSplitInitialize() && hasQueuedMixerGroup(table_); }

bool FxrackHost::hasBackgroundBypassProcessing() const { return hasBackgroundBypassGroup(table_); }

// The call carries no engine, so the setting is not tied to this host's engine.
void FxrackHost::setBackgroundBypassProcessing(bool enabled) {
  if (auto set = slotFunction<TsoIeFullSetBackgroundBypassProcessingFn>(
          table_, TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING)) {
    set(enabled ? 1 : 0);
  }
}

// True only if the library has the slot and accepted the setting.
bool FxrackHost::setOfflineRender(bool on) {
  auto set = slotFunction<TsoIeFullSetOfflineRenderFn>(table_, TSO_IE_FULL_SET_OFFLINE_RENDER);
  return set != nullptr && set(engine_, on ? 1 : 0) != 0;
}

void FxrackHost::handleEvents() {
  if (auto handle = slotFunction<TsoIeFullHandleEventsFn>(table_, TSO_IE_FULL_HANDLE_EVENTS)) handle();
}

// The namespace is spelled out because the plain name would find this method instead of the free
// function.
void FxrackHost::pumpEvents() { effects::pumpEvents(table_); }

void FxrackHost::processAudioBatch(std::vector<synth::LaneJob>& jobs, std::vector<synth::LaneResult>& results) {
  if (!hasAsyncProcessing()) return IEffectsHost::processAudioBatch(jobs, results);
  // All lanes and block lengths are checked before the library sees any job, so a bad one stops
  // the whole batch rather than part of it.
  for (const synth::LaneJob& job : jobs) checkLane(job.lane, "processAudioBatch");
  checkFrames(jobs);
  // A live play's render thread sends batches on every block: the records stay in their room.
  libraryJobsInto(jobs, batchRecords_);
  // The library writes one result per job, in a plain array, so the room must be there before the
  // call.
  batchResults_.assign(jobs.size(), TsoIeFullProcessAudioResult{});
  auto batch = slotFunction<TsoIeFullProcessAudioBatchFn>(table_, TSO_IE_FULL_PROCESS_AUDIO_BATCH);
  if (batch(engine_, batchRecords_.data(), static_cast<std::int32_t>(batchRecords_.size()), batchResults_.data()) ==
      0) {
    refuse("processAudioBatch refused its jobs");
  }
  laneResultsInto(batchResults_, results);
}

// The common part of processAudioAsync and processAudioAsyncInitializeNext, which differ in the
// slot they pass. A ticket of 0 means that the library refused the job; it is returned without
// being booked, and the caller words the error.
std::int32_t FxrackHost::startJob(int slot, const synth::LaneJob& job) {
  checkFramesOf(job, maxFrames_);
  const TsoIeFullLaneJob record = libraryJob(job);
  auto start = slotFunction<TsoIeFullProcessAudioAsyncFn>(table_, slot);
  const auto ticket = static_cast<std::int32_t>(start(engine_, &record));
  if (ticket != 0) bookTicket(ticket, &job, 1, false);
  return ticket;
}

std::int32_t FxrackHost::processAudioAsync(const synth::LaneJob& job) {
  if (!hasAsyncProcessing()) return IEffectsHost::processAudioAsync(job);
  const std::int32_t ticket = startJob(TSO_IE_FULL_PROCESS_AUDIO_ASYNC, job);
  if (ticket == 0) refuse("processAudioAsync refused: a job is still in flight");
  return ticket;
}

synth::LaneResult FxrackHost::waitProcessAudio(std::int32_t ticket) {
  if (!hasAsyncProcessing()) return IEffectsHost::waitProcessAudio(ticket);
  TsoIeFullProcessAudioResult result{};
  auto wait = slotFunction<TsoIeFullWaitProcessAudioFn>(table_, TSO_IE_FULL_WAIT_PROCESS_AUDIO);
  // Tickets are kept signed here and cast back for the library. The 32 bits survive the round
  // trip, so a ticket held as -1 goes out as 4294967295.
  if (wait(engine_, static_cast<std::uint32_t>(ticket), &result) == 0) refuse("waitProcessAudio: unknown ticket");
  endTicket(ticket);
  return laneResult(result);
}

std::int32_t FxrackHost::processAudioBatchAsync(std::vector<synth::LaneJob>& jobs) {
  if (!hasAsyncProcessing()) return IEffectsHost::processAudioBatchAsync(jobs);
  checkFrames(jobs);
  libraryJobsInto(jobs, batchRecords_);
  auto start = slotFunction<TsoIeFullProcessAudioBatchAsyncFn>(table_, TSO_IE_FULL_PROCESS_AUDIO_BATCH_ASYNC);
  const auto ticket =
      static_cast<std::int32_t>(start(engine_, batchRecords_.data(), static_cast<std::int32_t>(jobs.size())));
  if (ticket == 0) refuse("processAudioBatchAsync refused: a batch is still in flight");
  // Booked only after the library has accepted the batch, so a refusal leaves no lane marked as
  // busy.
  bookTicket(ticket, jobs.data(), jobs.size(), true);
  return ticket;
}

void FxrackHost::waitProcessAudioBatch(std::int32_t ticket, std::vector<synth::LaneResult>& results) {
  if (!hasAsyncProcessing()) return IEffectsHost::waitProcessAudioBatch(ticket, results);
  // Sizes batchResults_ to the batch's job count, which the wait below passes on as its size.
  if (!takeJobCount(ticket)) refuse("waitProcessAudioBatch: unknown ticket");
  auto wait = slotFunction<TsoIeFullWaitProcessAudioBatchFn>(table_, TSO_IE_FULL_WAIT_PROCESS_AUDIO_BATCH);
  if (wait(engine_, static_cast<std::uint32_t>(ticket), batchResults_.data(),
           static_cast<std::int32_t>(batchResults_.size())) == 0) {
    refuse("waitProcessAudioBatch: unknown ticket");
  }
  endTicket(ticket);
  laneResultsInto(batchResults_, results);
}

std::int32_t FxrackHost::queueProcessAudioBatch(std::vector<synth::LaneJob>& jobs, std::int32_t masterLane) {
  if (!hasAsyncProcessing()) return IEffectsHost::queueProcessAudioBatch(jobs, masterLane);
  const auto ticket = queueBatch(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH, jobs, masterLane);
  if (ticket == 0) refuse("queueProcessAudioBatch refused: two batches are queued already");
  return ticket;
}

// Shared by both queue calls. Returns 0 without booking anything when the library refuses;
// otherwise the ticket is booked as a batch. What lane means depends on the slot: the master lane
// for one, the mixer lane for the other.
std::int32_t FxrackHost::queueBatch(int slot, const std::vector<synth::LaneJob>& jobs, std::int32_t lane) {
  checkFrames(jobs);
  // The changes of a queued batch are applied by the library just before its block; the records
  // they point to must live until the call returns. All of them are written first, then pointed to.
  queuedChanges_.clear();
  firstQueuedChanges_.clear();
  for (const synth::LaneJob& job : jobs) {
    // Starts are kept as indexes, because queuedChanges_ may move its elements while it grows and
    // pointers taken here would then dangle.
    firstQueuedChanges_.push_back(queuedChanges_.size());
    if (job.parameters == nullptr) continue;
    for (const synth::ParameterChange& change : *job.parameters) queuedChanges_.push_back(parameterRecord(change));
  }
  // The end mark gives the last job a count like the others. Jobs with 2, 0 and 1 changes have the
  // starts 0, 2 and 2 and the end 3, so the differences give 2, 0 and 1 again. A job without a
  // list gets an empty range the same way.
  firstQueuedChanges_.push_back(queuedChanges_.size());
  libraryJobsInto(jobs, batchRecords_);
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    const std::size_t first = firstQueuedChanges_[index];
    batchRecords_[index].parameterChanges = queuedChanges_.data() + first;
    batchRecords_[index].parameterChangeCount = static_cast<std::int32_t>(firstQueuedChanges_[index + 1] - first);
  }
  auto queue = slotFunction<TsoIeFullQueueProcessAudioBatchFn>(table_, slot);
  const auto ticket = static_cast<std::int32_t>(
      queue(engine_, batchRecords_.data(), static_cast<std::int32_t>(batchRecords_.size()), lane));
  if (ticket == 0) return 0;
  bookTicket(ticket, jobs.data(), jobs.size(), true);
  return ticket;
}

// Queued batches have to be waited for in the order they were queued, as the library turns down a
// ticket that is not the oldest. The latencies are copied in any case, so readers must look at
// valid to learn whether the batch did initialize.
void FxrackHost::waitQueuedProcessAudioBatch(std::int32_t ticket, synth::QueuedBatchResult& result) {
  if (!hasAsyncProcessing()) return IEffectsHost::waitQueuedProcessAudioBatch(ticket, result);
  if (!takeJobCount(ticket)) refuse("waitQueuedProcessAudioBatch: unknown ticket");
  std::int32_t initialized = 0;
  std::int32_t mixerLatency = 0;
  std::int32_t masterLatency = 0;
  auto wait =
      slotFunction<TsoIeFullWaitQueuedProcessAudioBatchFn>(table_, TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH);
  if (wait(engine_, static_cast<std::uint32_t>(ticket), batchResults_.data(),
           static_cast<std::int32_t>(batchResults_.size()), &initialized, &mixerLatency, &masterLatency) == 0) {
    refuse("waitQueuedProcessAudioBatch: not the oldest queued ticket");
  }
  endTicket(ticket);
  laneResultsInto(batchResults_, result.results);
  result.laneLatency = masterLatency;
  result.mixerLatency = mixerLatency;
  result.valid = initialized != 0;
}

// The counterpart of checkLane: jobs in flight on the given lane are accepted, while one on
// another lane throws. For lane 4, a ticket on lane 4 passes and a ticket on lanes 4 and 2 does
// not. The library may still refuse after that, by returning 0.
std::int32_t FxrackHost::initializeMixer(std::int32_t lane) {
  if (!hasSplitInitialize()) return IEffectsHost::initializeMixer(lane);
  tickets_.forEach([&](std::int32_t ticket, const TicketBook& book) {
    if (!book.inFlight) return;
    for (std::int32_t other : book.lanes) {
      if (other != lane) {
        throw std::logic_error("initializeMixer while lane " + std::to_string(other) + " (ticket " +
                               std::to_string(ticket) + ") is in flight");
      }
    }
  });
  std::int32_t mixerLatency = 0;
  auto initialize = slotFunction<TsoIeFullInitializeMixerFn>(table_, TSO_IE_FULL_INITIALIZE_MIXER);
  if (initialize(engine_, lane, &mixerLatency) == 0) refuse("initializeMixer refused: a batch is in flight");
  return mixerLatency;
}

std::int32_t FxrackHost::initializeMasterLatency(std::int32_t lane) {
  if (!hasSplitInitialize()) return IEffectsHost::initializeMasterLatency(lane);
  checkLane(lane, "initializeMasterLatency");
  auto initialize = slotFunction<TsoIeFullInitializeMasterLatencyFn>(table_, TSO_IE_FULL_INITIALIZE_MASTER_LATENCY);
  return initialize(engine_, lane);
}

std::int32_t FxrackHost::processAudioAsyncInitializeNext(const synth::LaneJob& job) {
  if (!hasSplitInitialize()) return IEffectsHost::processAudioAsyncInitializeNext(job);
  const std::int32_t ticket = startJob(TSO_IE_FULL_PROCESS_AUDIO_ASYNC_INITIALIZE_NEXT, job);
  if (ticket == 0) refuse("processAudioAsyncInitializeNext refused: a job is still in flight");
  return ticket;
}

// Waits for a single job and also collects the latency, if there is one. When the library reports
// none, latency is set to 0 and hasLatency tells this apart from a real latency of 0.
synth::LatencyResult FxrackHost::waitProcessAudioLatency(std::int32_t ticket) {
  if (!hasSplitInitialize()) return IEffectsHost::waitProcessAudioLatency(ticket);
  TsoIeFullProcessAudioResult result{};
  std::int32_t hasLatency = 0;
  std::int32_t latency = 0;
  auto wait = slotFunction<TsoIeFullWaitProcessAudioLatencyFn>(table_, TSO_IE_FULL_WAIT_PROCESS_AUDIO_LATENCY);
  if (wait(engine_, static_cast<std::uint32_t>(ticket), &result, &hasLatency, &latency) == 0) {
    refuse("waitProcessAudioLatency: unknown ticket");
  }
  endTicket(ticket);
  synth::LatencyResult out;
  out.result = laneResult(result);
  out.hasLatency = hasLatency != 0;
  out.latency = out.hasLatency ? latency : 0;
  return out;
}

std::int32_t FxrackHost::queueProcessAudioBatchMixer(std::vector<synth::LaneJob>& jobs, std::int32_t mixerLane) {
  // Throws instead of falling back to IEffectsHost as the other batch calls do, so callers have to
  // ask hasQueuedMixer first.
  if (!hasQueuedMixer()) {
    throw std::logic_error("queueProcessAudioBatchMixer: the library has no queued mixer initialize");
  }
  const auto ticket = queueBatch(TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH_MIXER, jobs, mixerLane);
  if (ticket == 0) {
    refuse("queueProcessAudioBatchMixer refused: two batches are queued already, or batches of "
           "queueProcessAudioBatch");
  }
  // A negative lane queues the batch without marking a mixer initialize. Otherwise the mark is set
  // after queueBatch, since bookTicket clears it, and from then until endTicket checkLane refuses
  // every lane but mixerLane.
  if (mixerLane >= 0) {
    TicketBook& book = tickets_.claim(ticket);
    book.initializesMixer = true;
    book.mixerLane = mixerLane;
  }
  return ticket;
}

void FxrackHost::waitQueuedProcessAudioBatchMixer(std::int32_t ticket, synth::QueuedBatchResult& result) {
  if (!hasQueuedMixer()) {
    throw std::logic_error("waitQueuedProcessAudioBatchMixer: the library has no queued mixer initialize");
  }
  if (!takeJobCount(ticket)) refuse("waitQueuedProcessAudioBatchMixer: unknown ticket");
  std::int32_t initialized = 0;
  std::int32_t mixerLatency = 0;
  auto wait = slotFunction<TsoIeFullWaitQueuedProcessAudioBatchMixerFn>(
      table_, TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH_MIXER);
  if (wait(engine_, static_cast<std::uint32_t>(ticket), batchResults_.data(),
           static_cast<std::int32_t>(batchResults_.size()), &initialized, &mixerLatency) == 0) {
    refuse("waitQueuedProcessAudioBatchMixer: not the oldest queued ticket");
  }
  endTicket(ticket);
  laneResultsInto(batchResults_, result.results);
  // This wait returns no lane latency, so NaN marks it as unknown. The mixer latency is NaN too
  // unless the batch initialized the mixer, which keeps a 0 from being read as a measured value.
  result.laneLatency = NAN;
  result.mixerLatency = initialized != 0 ? mixerLatency : NAN;
  result.valid = initialized != 0;
}

}  // namespace tessaro::audio_engine::effects
