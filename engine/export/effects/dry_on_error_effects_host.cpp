/*
 * Forwards effects calls to an inner host and turns a thrown std::exception into a report plus a
 * neutral answer. Synchronous calls go straight through guarded with a fallback of their own.
 * Asynchronous starts go through guardedStart, which files under the ticket how many lane results
 * are due; the matching wait collects that number with takeCount, so a batch wait can fill a list
 * of the right length when the inner host fails. Inner tickets have to be zero or positive,
 * because the waits take a negative one as a start that failed.
 */
#include "engine/export/effects/dry_on_error_effects_host.h"

#include <cmath>
#include <exception>
#include <limits>

namespace tessaro::audio_engine::exporter {
namespace {

// A NaN result per lane, into the caller's list.
void nanResults(std::uint64_t count, std::vector<synth::LaneResult>& results) {
  // Assigning replaces whatever the caller's list held, so results of an earlier batch cannot show
  // through.
  results.assign(static_cast<std::size_t>(count), synth::LaneResult{});
}

// The same with no latency recorded.
void nanBatch(std::uint64_t count, synth::QueuedBatchResult& result) {
  nanResults(count, result.results);
  result.laneLatency = NAN;
  result.mixerLatency = NAN;
  result.valid = false;
}

}  // namespace

// Runs the hook and then the call inside one try block, so a throwing hook skips the call and
// lands in the same fallback. The fallback has to answer the type of the call, void included.
// Exceptions not derived from std::exception pass through to the caller.
template <typename Call, typename Fallback>
auto DryOnErrorEffectsHost::guarded(Call&& call, Fallback&& fallback) -> decltype(call()) {
  try {
    if (beforeCall_) beforeCall_();
    return call();
  } catch (const std::exception& error) {
    // An empty callback is skipped: calling an empty std::function throws, and from inside this
    // handler that exception would reach the caller.
    if (onError_) onError_(error.what());
    return fallback();
  }
}

// Returns a ticket that the matching wait can use whether or not the start worked. For a failure
// the counter is or-ed with the sign bit: the first one gives 0x80000001, that is -2147483647, and
// the second -2147483646, so these tickets stay apart from inner ones of zero or above.
template <typename Start>
std::int32_t DryOnErrorEffectsHost::guardedStart(Start&& start, std::uint64_t count) {
  // The flag is needed because the 0 from the fallback could as well be a real ticket of the inner
  // host.
  bool failed = false;
  std::int32_t ticket = guarded(start, [&] {
    failed = true;
    return std::int32_t{0};
  });
  // A failed start answers a ticket of the wrapper's own, negative, that its wait knows as failed.
  if (failed) ticket = static_cast<std::int32_t>(static_cast<std::uint32_t>(++lastOwnTicket_) | 0x80000000u);
  // Filed for failed starts too, since their wait still owes one result per job.
  ticketCounts_.claim(ticket) = count;
  return ticket;
}

// Hands out the count of a ticket once and frees its slot. A ticket without a slot gives 0, with
// which a failing batch wait leaves an empty list.
std::uint64_t DryOnErrorEffectsHost::takeCount(std::int32_t ticket) {
  const std::uint64_t* found = ticketCounts_.find(ticket);
  if (found == nullptr) return 0;
  // Copied out before the release, because the pointer leads into the slot being given back.
  const std::uint64_t count = *found;
  ticketCounts_.release(ticket);
  return count;
}

synth::LatencyInfo DryOnErrorEffectsHost::initializeProcessAudio(std::int32_t masterLane) {
  return guarded([&] { return inner_.initializeProcessAudio(masterLane); }, [] { return synth::LatencyInfo{}; });
}

void DryOnErrorEffectsHost::resetProcessing(std::int32_t lane) {
  guarded([&] { inner_.resetProcessing(lane); }, [] {});
}

std::vector<std::string> DryOnErrorEffectsHost::getMultiEffectInstances(std::int32_t lane) {
  return guarded([&] { return inner_.getMultiEffectInstances(lane); }, [] { return std::vector<std::string>{}; });
}

// Clearing on failure drops entries the inner host may have written before it threw.
void DryOnErrorEffectsHost::multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) {
  guarded([&] { inner_.multiEffectInstancesInto(lane, instances); }, [&] { instances.clear(); });
}

// A failure answers false and does not reset the string, so its content counts only after true.
bool DryOnErrorEffectsHost::multiEffectInstanceNameInto(std::int32_t lane, const std::string& key,
                                                        std::string& instance) {
  return guarded([&] { return inner_.multiEffectInstanceNameInto(lane, key, instance); }, [] { return false; });
}

void DryOnErrorEffectsHost::setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                                     const std::vector<synth::MultiEffectParameter>& parameters) {
  guarded([&] { inner_.setMultiEffectParameters(lane, instance, parameters); }, [] {});
}

void DryOnErrorEffectsHost::setParameters(std::int32_t lane, const std::vector<synth::ParameterChange>& changes) {
  guarded([&] { inner_.setParameters(lane, changes); }, [] {});
}

void DryOnErrorEffectsHost::enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) {
  guarded([&] { inner_.enablePluginProcessing(lane, pluginId, enabled); }, [] {});
}

void DryOnErrorEffectsHost::processLoopcloudAudio(float* left, float* right, std::int32_t frames,
                                                  const synth::Transport& transport) {
  guarded([&] { inner_.processLoopcloudAudio(left, right, frames, transport); }, [] {});
}

// On failure the optional holds a default result instead of being empty, so the caller still gets
// an answer for the lane.
std::optional<synth::LaneResult> DryOnErrorEffectsHost::processAudio(std::int32_t lane, float* left, float* right,
                                                                     std::int32_t frames,
                                                                     const synth::Transport& transport,
                                                                     std::vector<synth::ParameterChange>& changes) {
  return guarded([&] { return inner_.processAudio(lane, left, right, frames, transport, changes); },
                 [] { return std::optional<synth::LaneResult>(synth::LaneResult{}); });
}

bool DryOnErrorEffectsHost::hasPlugin(std::int32_t lane, const std::string& key) {
  return guarded([&] { return inner_.hasPlugin(lane, key); }, [] { return false; });
}

std::optional<std::string> DryOnErrorEffectsHost::multiEffectInstanceName(std::int32_t lane, const std::string& key) {
  return guarded([&] { return inner_.multiEffectInstanceName(lane, key); },
                 [] { return std::optional<std::string>(); });
}

void DryOnErrorEffectsHost::setBackgroundBypassProcessing(bool enabled) {
  guarded([&] { inner_.setBackgroundBypassProcessing(enabled); }, [] {});
}

// The fallback sizes the list by the jobs, so results and jobs still match by index after a
// failure.
void DryOnErrorEffectsHost::processAudioBatch(std::vector<synth::LaneJob>& jobs,
                                              std::vector<synth::LaneResult>& results) {
  guarded([&] { inner_.processAudioBatch(jobs, results); }, [&] { results.assign(jobs.size(), synth::LaneResult{}); });
}

std::int32_t DryOnErrorEffectsHost::processAudioAsync(const synth::LaneJob& job) {
  return guardedStart([&] { return inner_.processAudioAsync(job); }, 1);
}

synth::LaneResult DryOnErrorEffectsHost::waitProcessAudio(std::int32_t ticket) {
  // The count itself is not needed for a single lane; the call is there to free the slot. It comes
  // before the sign test so that tickets of failed starts give theirs back as well.
  takeCount(ticket);
  if (ticket < 0) return synth::LaneResult{};
  return guarded([&] { return inner_.waitProcessAudio(ticket); }, [] { return synth::LaneResult{}; });
}

std::int32_t DryOnErrorEffectsHost::processAudioBatchAsync(std::vector<synth::LaneJob>& jobs) {
  // The job count is read as an argument, before the inner host receives the list by non-const
  // reference.
  return guardedStart([&] { return inner_.processAudioBatchAsync(jobs); }, jobs.size());
}

void DryOnErrorEffectsHost::waitProcessAudioBatch(std::int32_t ticket, std::vector<synth::LaneResult>& results) {
  // Taken before the inner wait, so the slot is free again even if that wait throws.
  const std::uint64_t count = takeCount(ticket);
  if (ticket < 0) return nanResults(count, results);
  guarded([&] { inner_.waitProcessAudioBatch(ticket, results); }, [&] { nanResults(count, results); });
}

std::int32_t DryOnErrorEffectsHost::queueProcessAudioBatch(std::vector<synth::LaneJob>& jobs,
                                                           std::int32_t masterLane) {
  return guardedStart([&] { return inner_.queueProcessAudioBatch(jobs, masterLane); }, jobs.size());
}

void DryOnErrorEffectsHost::waitQueuedProcessAudioBatch(std::int32_t ticket, synth::QueuedBatchResult& result) {
  const std::uint64_t count = takeCount(ticket);
  // A negative ticket is unknown to the inner host, so it is answered here; the error was already
  // reported when the start failed.
  if (ticket < 0) return nanBatch(count, result);
  guarded([&] { inner_.waitQueuedProcessAudioBatch(ticket, result); }, [&] { nanBatch(count, result); });
}

// A failure answers 0, which only the error callback tells apart from a 0 of the inner host;
// initializeMasterLatency does the same.
std::int32_t DryOnErrorEffectsHost::initializeMixer(std::int32_t lane) {
  return guarded([&] { return inner_.initializeMixer(lane); }, [] { return std::int32_t{0}; });
}

std::int32_t DryOnErrorEffectsHost::initializeMasterLatency(std::int32_t lane) {
  return guarded([&] { return inner_.initializeMasterLatency(lane); }, [] { return std::int32_t{0}; });
}

std::int32_t DryOnErrorEffectsHost::processAudioAsyncInitializeNext(const synth::LaneJob& job) {
  return guardedStart([&] { return inner_.processAudioAsyncInitializeNext(job); }, 1);
}

synth::LatencyResult DryOnErrorEffectsHost::waitProcessAudioLatency(std::int32_t ticket) {
  takeCount(ticket);
  if (ticket < 0) return synth::LatencyResult{};
  return guarded([&] { return inner_.waitProcessAudioLatency(ticket); }, [] { return synth::LatencyResult{}; });
}

std::int32_t DryOnErrorEffectsHost::queueProcessAudioBatchMixer(std::vector<synth::LaneJob>& jobs,
                                                                std::int32_t mixerLane) {
  return guardedStart([&] { return inner_.queueProcessAudioBatchMixer(jobs, mixerLane); }, jobs.size());
}

void DryOnErrorEffectsHost::waitQueuedProcessAudioBatchMixer(std::int32_t ticket, synth::QueuedBatchResult& result) {
  const std::uint64_t count = takeCount(ticket);
  if (ticket < 0) return nanBatch(count, result);
  guarded([&] { inner_.waitQueuedProcessAudioBatchMixer(ticket, result); }, [&] { nanBatch(count, result); });
}

}  // namespace tessaro::audio_engine::exporter
