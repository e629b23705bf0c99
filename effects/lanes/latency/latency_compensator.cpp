#include "effects/lanes/latency/latency_compensator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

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

  // The engine sets up every block on its render thread: the changes are told in at most two lines
  // through the real-time slots, formatted into buffers of their own.
  if (totalLatency != previousTotal) {
    tessaro::writeRealtimeLine(LogLevel::Info, "LatencyCompensator::initializeProcessBlock",
                               "Total latency has changed to %d", totalLatency);
  }

  // Resizing keeps each ring's recent audio, and a lane whose compensation changes cross-fades to
  // its new delay, so that no lane drops out when another lane's latency changes.
  for (const auto& [laneId, delay] : delays) {
    if (totalLatency == previousTotal && delay->getMaxDelay() == totalLatency) continue;
    delay->resizeKeepingHistory(totalLatency);
  }

  char changed[200] = {};
  std::size_t written = 0;
  for (const auto& [laneId, delay] : delays) {
    const auto found = std::lower_bound(latencies.begin(), latencies.end(), laneId,
                                        [](const auto& pair, std::uint64_t id) { return pair.first < id; });
    if (found == latencies.end() || found->first != laneId) {
      tessaro::writeRealtimeLine(missingLatencyLimit, LogLevel::Error, "LatencyCompensator::initializeProcessBlock",
                                 "No latency found for lane %" PRIu64, laneId);
      continue;
    }
    const int compensation = totalLatency - found->second;
    if (compensation != delay->getDelay() && written < sizeof changed) {
      // What does not fit is left out of the line.
      const int length = std::snprintf(changed + written, sizeof changed - written, "%slane %" PRIu64 " to %d",
                                       written == 0 ? "" : ", ", laneId, compensation);
      written = length < 0 ? sizeof changed : written + static_cast<std::size_t>(length);
    }
    delay->setDelay(compensation);
  }
  if (written > 0) {
    tessaro::writeRealtimeLine(LogLevel::Info, "LatencyCompensator::initializeProcessBlock",
                               "Latency compensation delays changed: %s", changed);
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
