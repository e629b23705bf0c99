/*
 * Runs each effects call defined here through timed(), which books its seconds under the render's
 * total and under the operation's name. Processing and initialising calls first open a trace
 * scope, so the scope also spans the labels and lane reports, while the booked seconds cover the
 * inner call alone. Asynchronous starts go through tracedStart, which files labels and lane
 * snapshots under the ticket the inner host returned; the matching wait takes them out again with
 * openWait and takeSnapshots. These maps and totals are changed without a lock, so the calls must
 * not overlap on different threads.
 */
#include "engine/export/effects/timed_effects_host.h"

#include <chrono>

#include "engine/core/trace/json_members.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/schedule/trace_names.h"

namespace tessaro::audio_engine::exporter {
namespace {

// These name the flows and are also half of the key of pendingLabels_, which compares the pointers
// and not the text. A start and its wait must therefore pass the same constant.
constexpr const char* kEffectsJob = "effects job";
constexpr const char* kEffectsBatch = "effects batch";
constexpr const char* kMasterJob = "master job";

bool tapMode() { return core::trace::mode() == core::trace::Mode::traceWithTaps; }

}  // namespace

std::string TimedEffectsHost::laneLabel(std::int32_t lane) const {
  return lane == masterLane_ ? schedule::masterLaneName() : schedule::laneName(lane);
}

// The pointer reaches into the kept map: it is null for a lane whose instances were not asked for
// with audio taps on, and the next answer for the lane changes the list behind it.
const std::vector<std::string>* TimedEffectsHost::multiEffectInstances(std::int32_t lane) const {
  const auto found = multiEffectInstances_.find(lane);
  return found != multiEffectInstances_.end() ? &found->second : nullptr;
}

namespace {

// Adds the time of one inner call to the totals, also when the call throws.
template <typename Call>
auto timed(double& total, std::map<const char*, double>& perOperation, const char* name, Call&& call)
    -> decltype(call()) {
  // Looked up before the clock is read, so a first insertion is not timed. The reference stays
  // valid because std::map does not move its entries.
  double& entry = perOperation[name];
  const auto start = std::chrono::steady_clock::now();
  // Booking in a destructor covers a returned value, a void call and an exception alike. For
  // example, 1,500,000 ns become 0.0015 s, added once to the total and once to the operation.
  struct Book {
    double& total;
    double& entry;
    std::chrono::steady_clock::time_point start;
    ~Book() {
      const double seconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
          1e9;
      total += seconds;
      entry += seconds;
    }
  } book{total, entry, start};
  return call();
}

}  // namespace

// The call is wrapped in a lambda so that it runs after timed() has read the clock; passed as a
// plain argument it would be finished before the timing began.
#define TSO_TIMED(name, call) timed(totalSeconds_, operationSeconds_, name, [&] { return call; })

synth::LatencyInfo TimedEffectsHost::initializeProcessAudio(std::int32_t masterLane) {
  // Set ahead of the forwarded call, because laneLabel compares against it for every later label.
  masterLane_ = masterLane;
  core::trace::Scope scope("initializeProcessAudio");
  if (core::trace::recording()) scope.note(schedule::masterLaneName());
  return TSO_TIMED("initializeProcessAudio", inner_.initializeProcessAudio(masterLane));
}

void TimedEffectsHost::resetProcessing(std::int32_t lane) {
  TSO_TIMED("resetProcessing", inner_.resetProcessing(lane));
}

std::vector<std::string> TimedEffectsHost::getMultiEffectInstances(std::int32_t lane) {
  std::vector<std::string> instances = TSO_TIMED("getMultiEffectInstances", inner_.getMultiEffectInstances(lane));
  // The copy is made only with audio taps, so that other renders do not pay for it.
  if (tapMode()) multiEffectInstances_[lane] = instances;
  return instances;
}

void TimedEffectsHost::multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) {
  TSO_TIMED("getMultiEffectInstances", inner_.multiEffectInstancesInto(lane, instances));
  // Refills the lane's kept list in place, so repeated answers can reuse its storage.
  if (tapMode()) multiEffectInstances_[lane].assign(instances.begin(), instances.end());
}

void TimedEffectsHost::setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                                const std::vector<synth::MultiEffectParameter>& parameters) {
  TSO_TIMED("setMultiEffectParameters", inner_.setMultiEffectParameters(lane, instance, parameters));
}

void TimedEffectsHost::setParameters(std::int32_t lane, const std::vector<synth::ParameterChange>& changes) {
  TSO_TIMED("setParameters", inner_.setParameters(lane, changes));
}

void TimedEffectsHost::enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) {
  TSO_TIMED("enablePluginProcessing", inner_.enablePluginProcessing(lane, pluginId, enabled));
}

void TimedEffectsHost::processLoopcloudAudio(float* left, float* right, std::int32_t frames,
                                             const synth::Transport& transport) {
  TSO_TIMED("processLoopcloudAudio", inner_.processLoopcloudAudio(left, right, frames, transport));
}

std::optional<synth::LaneResult> TimedEffectsHost::processAudio(std::int32_t lane, float* left, float* right,
                                                                std::int32_t frames,
                                                                const synth::Transport& transport,
                                                                std::vector<synth::ParameterChange>& changes) {
  core::trace::Scope scope("processAudio");
  if (core::trace::recording()) scope.note(laneLabel(lane));
  // Only audio taps report on the lane; without them a play's block makes (and frees) nothing here.
  if (!tapMode()) return TSO_TIMED("processAudio", inner_.processAudio(lane, left, right, frames, transport, changes));
  // The report's one-job view carries no parameter changes.
  const synth::LaneJob job{lane, left, right, frames, transport, nullptr};
  // The view points at the local job, which lives until both reports are made.
  const std::span<const synth::LaneJob> view(&job, 1);
  const std::vector<LaneSnapshot> snapshots = laneSnapshots(view);
  std::string before;
  // Built ahead of the inner call, which gets the same left and right buffers and may overwrite
  // them. Without snapshots both reports and the scope's arguments are skipped.
  if (!snapshots.empty()) before = laneReport(*this, snapshots, "before", view, {});
  std::optional<synth::LaneResult> result =
      TSO_TIMED("processAudio", inner_.processAudio(lane, left, right, frames, transport, changes));
  if (!snapshots.empty()) {
    // When the inner host returned no result, the report gets an empty result list instead of a
    // pointer into an empty optional.
    const std::string after = laneReport(*this, snapshots, "after", {},
                                         result ? std::span<const synth::LaneResult>(&*result, 1)
                                                : std::span<const synth::LaneResult>());
    std::string args;
    core::appendJsonMember(args, "lanesBefore", before);
    core::appendJsonMember(args, "lanesAfter", after);
    scope.arg(args);
  }
  return result;
}

void TimedEffectsHost::processAudioBatch(std::vector<synth::LaneJob>& jobs, std::vector<synth::LaneResult>& results) {
  core::trace::Scope scope("processAudioBatch");
  if (core::trace::recording()) {
    for (const synth::LaneJob& job : jobs) scope.note(laneLabel(job.lane));
  }
  const std::vector<LaneSnapshot> snapshots = laneSnapshots(jobs);
  std::string before;
  if (!snapshots.empty()) before = laneReport(*this, snapshots, "before", jobs, {});
  TSO_TIMED("processAudioBatch", inner_.processAudioBatch(jobs, results));
  if (!snapshots.empty()) {
    // Takes the results and no jobs: the list is read only now, after the inner call has had its
    // chance to fill it.
    const std::string after = laneReport(*this, snapshots, "after", {}, results);
    std::string args;
    core::appendJsonMember(args, "lanesBefore", before);
    core::appendJsonMember(args, "lanesAfter", after);
    scope.arg(args);
  }
}

// Shared path of the asynchronous starts. Labels and the "before" report are made first, then the
// inner start runs, and only then can anything be filed, since the ticket is the key. If the start
// throws, its time is still booked but nothing is left pending.
template <typename Start>
std::int32_t TimedEffectsHost::tracedStart(const char* name, const char* flow, std::span<const synth::LaneJob> jobs,
                                           bool withMaster, Start&& start) {
  core::trace::Scope scope(name);
  std::vector<std::string> labels;
  if (core::trace::recording()) {
    for (const synth::LaneJob& job : jobs) labels.push_back(laneLabel(job.lane));
    // The master follows the jobs' lanes: a mixer batch with jobs on lanes 1 and 2 is noted as
    // lane:1, lane:2 and master.
    if (withMaster) labels.push_back(schedule::masterLaneName());
    for (const std::string& label : labels) scope.note(label);
  }
  std::vector<LaneSnapshot> snapshots = laneSnapshots(jobs);
  if (!snapshots.empty()) {
    std::string args;
    core::appendJsonMember(args, "lanes", laneReport(*this, snapshots, "before", jobs, {}));
    scope.arg(args);
  }
  // Only the starting is booked here; the wait books its own time under its own name. A start of 1
  // ms and a wait of 2 ms add 3 ms to the total, however long the work ran in between.
  const std::int32_t ticket = timed(totalSeconds_, operationSeconds_, name, start);
  // Going through the unsigned 32-bit type keeps a negative ticket from being sign-extended: -1
  // becomes 4294967295. openWait has to convert in the same way, or the two ends of the flow would
  // not meet.
  scope.flowStart(flow, static_cast<std::uint64_t>(static_cast<std::uint32_t>(ticket)));
  if (!labels.empty()) pendingLabels_[{flow, ticket}] = std::move(labels);
  if (!snapshots.empty()) pendingSnapshots_[ticket] = std::move(snapshots);
  return ticket;
}

// Called before the inner wait, so that the flow ends where the waiting begins. The labels are
// erased once noted, which keeps the map from growing and lets a ticket number be used again.
void TimedEffectsHost::openWait(core::trace::Scope& scope, const char* flow, std::int32_t ticket) {
  scope.flowEnd(flow, static_cast<std::uint64_t>(static_cast<std::uint32_t>(ticket)));
  const auto labels = pendingLabels_.find({flow, ticket});
  if (labels != pendingLabels_.end()) {
    for (const std::string& label : labels->second) scope.note(label);
    pendingLabels_.erase(labels);
  }
}

std::optional<std::vector<LaneSnapshot>> TimedEffectsHost::takeSnapshots(std::int32_t ticket) {
  if (!tapMode()) return std::nullopt;
  const auto found = pendingSnapshots_.find(ticket);
  if (found == pendingSnapshots_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map's entry.
  std::vector<LaneSnapshot> snapshots = std::move(found->second);
  pendingSnapshots_.erase(found);
  return snapshots;
}

std::int32_t TimedEffectsHost::processAudioAsync(const synth::LaneJob& job) {
  return tracedStart("processAudioAsync", kEffectsJob, std::span<const synth::LaneJob>(&job, 1), false,
                     [&] { return inner_.processAudioAsync(job); });
}

synth::LaneResult TimedEffectsHost::waitProcessAudio(std::int32_t ticket) {
  core::trace::Scope scope("waitProcessAudio");
  openWait(scope, kEffectsJob, ticket);
  const synth::LaneResult result = TSO_TIMED("waitProcessAudio", inner_.waitProcessAudio(ticket));
  if (auto snapshots = takeSnapshots(ticket)) {
    std::string args;
    core::appendJsonMember(args, "lanes",
                           laneReport(*this, *snapshots, "after", {}, std::span<const synth::LaneResult>(&result, 1)));
    scope.arg(args);
  }
  return result;
}

std::int32_t TimedEffectsHost::processAudioBatchAsync(std::vector<synth::LaneJob>& jobs) {
  return tracedStart("processAudioBatchAsync", kEffectsJob, jobs, false,
                     [&] { return inner_.processAudioBatchAsync(jobs); });
}

void TimedEffectsHost::waitProcessAudioBatch(std::int32_t ticket, std::vector<synth::LaneResult>& results) {
  core::trace::Scope scope("waitProcessAudioBatch");
  openWait(scope, kEffectsJob, ticket);
  TSO_TIMED("waitProcessAudioBatch", inner_.waitProcessAudioBatch(ticket, results));
  if (auto snapshots = takeSnapshots(ticket)) {
    std::string args;
    core::appendJsonMember(args, "lanes", laneReport(*this, *snapshots, "after", {}, results));
    scope.arg(args);
  }
}

std::int32_t TimedEffectsHost::queueProcessAudioBatch(std::vector<synth::LaneJob>& jobs, std::int32_t masterLane) {
  return tracedStart("queueProcessAudioBatch", kEffectsBatch, jobs, false,
                     [&] { return inner_.queueProcessAudioBatch(jobs, masterLane); });
}

// Common body of the two queued waits. The name serves as the scope's name and as the timing key,
// so each kind of wait has its own entry, while the flag picks the inner call.
void TimedEffectsHost::waitQueuedBatch(const char* name, std::int32_t ticket, bool mixer,
                                       synth::QueuedBatchResult& result) {
  core::trace::Scope scope(name);
  openWait(scope, kEffectsBatch, ticket);
  timed(totalSeconds_, operationSeconds_, name, [&] {
    if (mixer) {
      inner_.waitQueuedProcessAudioBatchMixer(ticket, result);
    } else {
      inner_.waitQueuedProcessAudioBatch(ticket, result);
    }
  });
  if (auto snapshots = takeSnapshots(ticket)) {
    std::string args;
    core::appendJsonMember(args, "lanes", laneReport(*this, *snapshots, "after", {}, result.results));
    // The mixer latency is reported only for a result marked valid. It goes into the scope's
    // arguments and, as the series "mixer", into the "latency" counter, where
    // waitProcessAudioLatency adds the series "master".
    if (result.valid) {
      core::appendJsonNumber(args, "mixerLatency", result.mixerLatency);
      std::string counterArgs;
      core::appendJsonNumber(counterArgs, "mixer", result.mixerLatency);
      core::trace::counter("latency", std::move(counterArgs));
    }
    scope.arg(args);
  }
}

void TimedEffectsHost::waitQueuedProcessAudioBatch(std::int32_t ticket, synth::QueuedBatchResult& result) {
  waitQueuedBatch("waitQueuedProcessAudioBatch", ticket, false, result);
}

std::int32_t TimedEffectsHost::initializeMixer(std::int32_t lane) {
  // Both split initialising calls set the master lane themselves, so the labels are right
  // whichever of them comes first.
  masterLane_ = lane;
  core::trace::Scope scope("initializeMixer");
  if (core::trace::recording()) scope.note(schedule::masterLaneName());
  return TSO_TIMED("initializeMixer", inner_.initializeMixer(lane));
}

std::int32_t TimedEffectsHost::initializeMasterLatency(std::int32_t lane) {
  masterLane_ = lane;
  core::trace::Scope scope("initializeMasterLatency");
  if (core::trace::recording()) scope.note(schedule::masterLaneName());
  return TSO_TIMED("initializeMasterLatency", inner_.initializeMasterLatency(lane));
}

// Its ticket belongs to waitProcessAudioLatency: the labels are filed under the master job's flow,
// where waitProcessAudio would not find them.
std::int32_t TimedEffectsHost::processAudioAsyncInitializeNext(const synth::LaneJob& job) {
  return tracedStart("processAudioAsyncInitializeNext", kMasterJob, std::span<const synth::LaneJob>(&job, 1), false,
                     [&] { return inner_.processAudioAsyncInitializeNext(job); });
}

synth::LatencyResult TimedEffectsHost::waitProcessAudioLatency(std::int32_t ticket) {
  core::trace::Scope scope("waitProcessAudioLatency");
  openWait(scope, kMasterJob, ticket);
  const synth::LatencyResult result = TSO_TIMED("waitProcessAudioLatency", inner_.waitProcessAudioLatency(ticket));
  if (auto snapshots = takeSnapshots(ticket)) {
    std::string args;
    core::appendJsonMember(args, "lanes", laneReport(*this, *snapshots, "after", {},
                                                     std::span<const synth::LaneResult>(&result.result, 1)));
    // A job that brought no latency for the next master leaves both the argument and the counter
    // out, rather than showing a zero.
    if (result.hasLatency) {
      core::appendJsonInteger(args, "nextMasterLatency", result.latency);
      std::string counterArgs;
      core::appendJsonInteger(counterArgs, "master", result.latency);
      core::trace::counter("latency", std::move(counterArgs));
    }
    scope.arg(args);
  }
  return result;
}

std::int32_t TimedEffectsHost::queueProcessAudioBatchMixer(std::vector<synth::LaneJob>& jobs,
                                                           std::int32_t mixerLane) {
  // Has to precede tracedStart, which makes the labels of the jobs by comparing their lanes with
  // this one.
  masterLane_ = mixerLane;
  return tracedStart("queueProcessAudioBatchMixer", kEffectsBatch, jobs, true,
                     [&] { return inner_.queueProcessAudioBatchMixer(jobs, mixerLane); });
}

void TimedEffectsHost::waitQueuedProcessAudioBatchMixer(std::int32_t ticket, synth::QueuedBatchResult& result) {
  waitQueuedBatch("waitQueuedProcessAudioBatchMixer", ticket, true, result);
}

#undef TSO_TIMED

}  // namespace tessaro::audio_engine::exporter
