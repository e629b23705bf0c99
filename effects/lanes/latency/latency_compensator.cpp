#include "effects/lanes/latency/latency_compensator.h"

#include <algorithm>
#include <cinttypes>

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

juce::String laneText(std::uint64_t laneId) { return juce::String(juce::uint64(laneId)); }

}  // namespace

void LatencyCompensator::initializeProcessBlock(const LaneLatencies& latencies) {
  const int previousTotal = totalLatency;
  totalLatency = 0;
  for (const auto& [laneId, latency] : latencies) {
    auto& delay = delays[laneId];
    if (delay == nullptr) delay = std::make_unique<SampleDelay>();
    totalLatency = std::max(totalLatency, latency);
  }

  if (latencies.size() != delays.size()) {
    tessaro::writeRealtimeLine(configurationLimit, LogLevel::Error, "LatencyCompensator::initializeProcessBlock",
                               "Latency was incorrectly configured");
    return;
  }

  if (totalLatency != previousTotal) TSO_LOG(LogLevel::Info, "Total latency has changed to " + juce::String(totalLatency));

  // Resizing keeps each ring's recent audio, and a lane whose compensation changes cross-fades to
  // its new delay, so that no lane drops out when another lane's latency changes.
  for (const auto& [laneId, delay] : delays) {
    if (totalLatency == previousTotal && delay->getMaxDelay() == totalLatency) continue;
    TSO_LOG(LogLevel::Info, "Changing latency compensation delay buffersize for lane " + laneText(laneId) + " to " +
                                juce::String(totalLatency));
    delay->resizeKeepingHistory(totalLatency);
  }

  for (const auto& [laneId, delay] : delays) {
    const auto found = std::lower_bound(latencies.begin(), latencies.end(), laneId,
                                        [](const auto& pair, std::uint64_t id) { return pair.first < id; });
    if (found == latencies.end() || found->first != laneId) {
      tessaro::writeRealtimeLine(missingLatencyLimit, LogLevel::Error, "LatencyCompensator::initializeProcessBlock",
                                 "No latency found for lane %" PRIu64, laneId);
      continue;
    }
    const int compensation = totalLatency - found->second;
    if (compensation != delay->getDelay())
      TSO_LOG(LogLevel::Info,
              "Changing latency compensation delay for lane " + laneText(laneId) + " to " + juce::String(compensation));
    delay->setDelay(compensation);
  }
}

void LatencyCompensator::processLane(std::uint64_t laneId, juce::AudioBuffer<float>& block) {
  const auto found = delays.find(laneId);
  if (totalLatency == 0) {
    // Nothing is delayed; a registered lane still records its stream, so that a later latency
    // change can compensate from real history, and finishes a cross-fade back to no delay.
    if (found == delays.end() || block.getNumChannels() != 2 || block.getNumSamples() != SampleDelay::kBlockSize)
      return;
    if (found->second->isRamping())
      found->second->process(block);
    else
      found->second->push(block);
    return;
  }
  if (found == delays.end()) {
    tessaro::writeRealtimeLine(unregisteredLimit, LogLevel::Error, "LatencyCompensator::processLane",
                               "No latency compensation registered for lane %" PRIu64, laneId);
    return;
  }
  if (found->second->getMaxDelay() != totalLatency) {
    tessaro::writeRealtimeLine(misconfiguredLimit, LogLevel::Error, "LatencyCompensator::processLane",
                               "Latency compensation sample delay for lane %" PRIu64 " is incorrectly configured",
                               laneId);
    return;
  }
  found->second->process(block);
}

void LatencyCompensator::clearDelayBuffers(std::uint64_t laneId) {
  const auto found = delays.find(laneId);
  if (found == delays.end()) {
    tessaro::writeRealtimeLine(clearUnregisteredLimit, LogLevel::Error, "LatencyCompensator::clearDelayBuffers",
                               "No latency compensation registered for lane %" PRIu64, laneId);
    return;
  }
  found->second->clear();
}

void LatencyCompensator::removeLane(std::uint64_t laneId) { delays.erase(laneId); }

const SampleDelay* LatencyCompensator::findDelay(std::uint64_t laneId) const {
  const auto found = delays.find(laneId);
  return found == delays.end() ? nullptr : found->second.get();
}

void LatencyCompensator::clear() {
  delays.clear();
  totalLatency = 0;
}
