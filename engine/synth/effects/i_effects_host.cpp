/*
 * Fallback behaviour that a host inherits when it overrides only the pure virtual calls. The
 * submitting defaults process their jobs in place before they return, then keep the results under
 * a ticket until the matching wait collects and erases them, so a ticket can be waited for once.
 * All families draw tickets from one counter and share one result map, while latency figures sit
 * in a second map under the same ticket. Single, batch and queued submissions all go through the
 * virtual processAudioBatch, so a host that overrides it changes them too.
 */
#include "engine/synth/effects/i_effects_host.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace tessaro::audio_engine::synth {
namespace {

[[noreturn]] void refuseSplit(const char* operation) {
  throw std::logic_error(std::string(operation) + ": this effects host has no split initializeProcessAudio");
}

}  // namespace

bool IEffectsHost::hasAsyncProcessing() { return false; }

void IEffectsHost::setBackgroundBypassProcessing(bool) {}

void IEffectsHost::processAudioBatch(std::vector<LaneJob>& jobs, std::vector<LaneResult>& out) {
  out.clear();
  out.reserve(jobs.size());
  for (LaneJob& job : jobs) {
    // Starts empty for every job, so nothing a host leaves in it reaches the next lane. Changes
    // held in job.parameters are not read here; the queued calls send them beforehand through
    // setJobParameters.
    std::vector<ParameterChange> changes;
    const std::optional<LaneResult> result =
        processAudio(job.lane, job.left, job.right, job.frames, job.transport, changes);
    // An absent result still takes a slot, keeping results aligned with jobs: if the second of
    // three jobs returns none, out[1] holds four NaNs and out[2] still belongs to the third.
    out.push_back(result.value_or(LaneResult{}));
  }
}

std::int32_t IEffectsHost::processAudioAsync(const LaneJob& job) {
  const std::int32_t ticket = ++ticketCounter;
  std::vector<LaneJob> batch{job};
  processAudioBatch(batch, results[ticket]);
  return ticket;
}

LaneResult IEffectsHost::waitProcessAudio(std::int32_t ticket) {
  const auto found = results.find(ticket);
  if (found != results.end()) {
    std::vector<LaneResult> stored = std::move(found->second);
    results.erase(found);
    if (!stored.empty()) return stored.front();
  }
  throw std::runtime_error("waitProcessAudio: unknown ticket");
}

std::int32_t IEffectsHost::processAudioBatchAsync(std::vector<LaneJob>& jobs) {
  const std::int32_t ticket = ++ticketCounter;
  processAudioBatch(jobs, results[ticket]);
  return ticket;
}

void IEffectsHost::waitProcessAudioBatch(std::int32_t ticket, std::vector<LaneResult>& out) {
  const auto found = results.find(ticket);
  if (found == results.end()) throw std::runtime_error("waitProcessAudioBatch: unknown ticket");
  // Copied rather than moved, so the caller's list keeps its own storage and grows only when its
  // room is too small.
  out.assign(found->second.begin(), found->second.end());
  results.erase(found);
}

void IEffectsHost::setJobParameters(const std::vector<LaneJob>& jobs) {
  for (const LaneJob& job : jobs) {
    if (job.parameters != nullptr && !job.parameters->empty()) setParameters(job.lane, *job.parameters);
  }
}

std::int32_t IEffectsHost::queueProcessAudioBatch(std::vector<LaneJob>& jobs, std::int32_t lane) {
  const std::int32_t ticket = ++ticketCounter;
  // With lane -1, or a host that cannot initialise, no latency entry is made, and the wait then
  // reports valid as false. The set-up precedes the processing because it prepares compensation
  // for the next block.
  if (lane >= 0 && canInitializeProcessAudio()) {
    const LatencyInfo latency = initializeProcessAudio(lane);
    latencies[ticket] = latency;
  }
  setJobParameters(jobs);
  processAudioBatch(jobs, results[ticket]);
  return ticket;
}

void IEffectsHost::waitQueuedProcessAudioBatch(std::int32_t ticket, QueuedBatchResult& out) {
  const auto found = results.find(ticket);
  if (found == results.end()) throw std::runtime_error("waitQueuedProcessAudioBatch: unknown ticket");
  out.results.assign(found->second.begin(), found->second.end());
  results.erase(found);
  // The caller may reuse the record, so the figures of an earlier batch are cleared before the
  // lookup.
  out.laneLatency = NAN;
  out.mixerLatency = NAN;
  out.valid = false;
  if (const auto latency = latencies.find(ticket); latency != latencies.end()) {
    out.laneLatency = latency->second.laneLatency;
    out.mixerLatency = latency->second.mixerLatency;
    out.valid = latency->second.valid;
    latencies.erase(latency);
  }
}

bool IEffectsHost::hasSplitInitialize() { return false; }

std::int32_t IEffectsHost::initializeMixer(std::int32_t) { refuseSplit("initializeMixer"); }

std::int32_t IEffectsHost::initializeMasterLatency(std::int32_t) { refuseSplit("initializeMasterLatency"); }

std::int32_t IEffectsHost::processAudioAsyncInitializeNext(const LaneJob&) {
  refuseSplit("processAudioAsyncInitializeNext");
}

LatencyResult IEffectsHost::waitProcessAudioLatency(std::int32_t) { refuseSplit("waitProcessAudioLatency"); }

bool IEffectsHost::hasQueuedMixer() { return false; }

std::int32_t IEffectsHost::queueProcessAudioBatchMixer(std::vector<LaneJob>& jobs, std::int32_t lane) {
  const std::int32_t ticket = ++ticketCounter;
  if (lane >= 0) {
    const std::int32_t mixerLatency = initializeMixer(lane);
    // The mixer call yields one number, so the lane's own latency stays NaN although the entry is
    // valid: a return of 512 is reported as laneLatency NaN, mixerLatency 512.0.
    latencies[ticket] = LatencyInfo{NAN, static_cast<double>(mixerLatency), true};
  }
  setJobParameters(jobs);
  processAudioBatch(jobs, results[ticket]);
  return ticket;
}

void IEffectsHost::waitQueuedProcessAudioBatchMixer(std::int32_t ticket, QueuedBatchResult& result) {
  waitQueuedProcessAudioBatch(ticket, result);
}

bool IEffectsHost::multiEffectParametersChanged(std::int32_t, const std::string&,
                                                const std::vector<MultiEffectParameter>&) {
  // No sent values are remembered here, so every set counts as changed.
  return true;
}

void IEffectsHost::multiEffectInstancesInto(std::int32_t lane, MultiEffectInstances& instances) {
  instances.assign(getMultiEffectInstances(lane));
}

bool IEffectsHost::multiEffectInstanceNameInto(std::int32_t lane, const std::string& effectId, std::string& instance) {
  std::optional<std::string> name = multiEffectInstanceName(lane, effectId);
  if (!name) return false;
  instance = std::move(*name);
  return true;
}

}  // namespace tessaro::audio_engine::synth
