#pragma once
// Keeps the lanes time-aligned: every lane's output is delayed by the largest lane latency minus its
// own. The engine sets it up before each block from the lanes' latencies, on one thread, and then
// has each lane's block delayed at the end of that lane's processing; blocks of different lanes may
// be delayed at the same time, since each touches only its own delay line.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/sample_delay.h"

class LatencyCompensator {
 public:
  using LaneLatencies = std::vector<std::pair<std::uint64_t, int>>;

  // The lanes' (lane id, latency) pairs in ascending lane order, each lane once.
  void initializeProcessBlock(const LaneLatencies& latencies);
  void processLane(std::uint64_t laneId, juce::AudioBuffer<float>& block);
  void clearDelayBuffers(std::uint64_t laneId);
  // Forgets one lane, for the engine to call when it destroys the lane; later set-ups no longer
  // expect it.
  void removeLane(std::uint64_t laneId);
  bool isRegistered(std::uint64_t laneId) const { return delays.find(laneId) != delays.end(); }
  int getTotalLatency() const noexcept { return totalLatency; }
  const SampleDelay* findDelay(std::uint64_t laneId) const;
  void clear();

 private:
  int totalLatency = 0;
  std::map<std::uint64_t, std::unique_ptr<SampleDelay>> delays;
  tessaro::RealtimeLogLimit configurationLimit;
  tessaro::RealtimeLogLimit missingLatencyLimit;
  tessaro::RealtimeLogLimit unregisteredLimit;
  tessaro::RealtimeLogLimit misconfiguredLimit;
  tessaro::RealtimeLogLimit clearUnregisteredLimit;
};
