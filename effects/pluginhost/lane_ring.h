#pragma once
// The engine side of one lane's slot in the shared audio region. Each 2048-frame block is copied
// into a free cell with its transport and handed to the host; a live lane then takes the previous
// block's output (one block of added latency, which getLatency reports), an offline lane waits for
// the same block's. Whenever the host's output is missing the block plays the dry input delayed by
// that same latency, and switches between host output and dry are crossfaded, so the lane never
// jumps in time. Used by the lane's processing thread only (inside the lane's ring gate), except for
// the atomic setters; it allocates nothing after construction.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/pluginhost/shared_region.h"

enum class RingOutcome : std::uint8_t {
  Wet = 0,
  NoCell = 1,
  NotSubmitted = 2,
  Late = 3,
  Abandoned = 4,
  HostSkipped = 5,
  HostRejected = 6,
  OfflineStalled = 7,
  GaveUp = 8,
  Mismatch = 9,
  SizeMismatch = 10,
  LatencyTooLarge = 11,
  InvalidBlock = 12,
};

struct RingResult {
  RingOutcome outcome = RingOutcome::NoCell;
  bool submitted = false;
  std::int32_t latency = 0;
  std::int32_t reclaimed = 0;
  double waitMs = 0.0;
  std::int32_t crossfadeLength = 0;
};

class LaneRing {
 public:
  using WakeFunction = bool (*)(void* context);
  // Waits on the done event for that many milliseconds (negative: no limit); false stops all waiting
  // for the host.
  using WaitFunction = bool (*)(void* context, int timeoutMs);

  static constexpr int kHistoryFrames = 92296;
  static constexpr int kMaxLatency = kHistoryFrames - 2 * tessaro::kCellFrames;  // 88200, 2 s
  static constexpr int kFadeLength = 128;
  static constexpr int kStallTimeoutMs = 30000;
  // How long a live lane waits for a block's output after submitting it: 512 frames at 44100 Hz.
  static constexpr double kCatchUpBudgetMs = 11.609977324263038;

  LaneRing(tessaro::LaneSlot* slot, std::int32_t epoch, WakeFunction wakeHost, void* wakeContext);

  void setWaitForHost(WaitFunction wait, void* context);
  void setCatchUpBudget(double milliseconds);
  // How long an offline block waits without host progress before it plays dry (30 s unless tests
  // shorten it).
  void setStallTimeout(int milliseconds) noexcept { stallTimeoutMs = std::max(milliseconds, 1); }
  // Binds the ring to an attachment: cells free, events and plug-in words cleared, the host no
  // longer counted as down. History, crossfade, reset requests and latency stay.
  void resetForEpoch(std::int32_t newEpoch);
  // Moves the ring to another slot of the region (a lane that gave its slot back and takes one
  // again), then binds it as resetForEpoch does. Only while nothing processes the ring.
  void rebind(tessaro::LaneSlot* newSlot, std::int32_t newEpoch);

  void process(RingResult& result, juce::AudioBuffer<float>& buffer, const tessaro::TransportRecord& transport,
               std::int32_t blockNumber, bool offline);
  // The dry path alone; returns the crossfade length.
  int processDry(juce::AudioBuffer<float>& buffer);

  std::int32_t getLatency() const noexcept;
  void setPluginLatency(std::int32_t samples) noexcept;
  void setOfflineRender(bool offline) noexcept { offlineRender.store(offline); }
  void requestReset() noexcept { resetRequests.fetch_add(1); }
  void markHostDown() noexcept { hostDown.store(true); }
  bool isHostDown() const noexcept { return hostDown.load(); }
  bool setPluginWord(int pluginSlot, std::uint32_t generation, bool enabled) noexcept;
  bool pushEvent(const tessaro::ParameterEvent& event) noexcept { return slot->events.push(event); }
  void wakeHost() noexcept;
  std::uint32_t eventWriteIndex() const noexcept { return slot->events.getWriteIndex(); }
  bool eventsAcknowledged(std::uint32_t index) const noexcept { return slot->events.acknowledged(index); }
  void clearHistory() noexcept;

  tessaro::LaneSlot* getSlot() const noexcept { return slot; }
  std::int32_t getEpoch() const noexcept { return epoch; }

 private:
  struct Tracker {
    bool valid = false;
    bool abandoned = false;
    std::int32_t blockNumber = 0;
    std::int32_t numSamples = 0;
    std::int64_t submitTicks = 0;
  };

  int reclaim(std::int32_t previous) noexcept;
  std::uint32_t takeResetRequests() noexcept;
  bool submit(const juce::AudioBuffer<float>& buffer, const tessaro::TransportRecord& transport, std::int32_t block,
              std::uint32_t generation, bool waitMode) noexcept;
  RingOutcome collect(RingResult& result, juce::AudioBuffer<float>& buffer, std::int32_t wanted, bool waitMode) noexcept;
  RingOutcome verifyAndCopy(tessaro::AudioCell& cell, const Tracker& tracker, juce::AudioBuffer<float>& buffer) noexcept;
  void waitLive(RingResult& result, tessaro::AudioCell& cell, const Tracker& tracker) noexcept;
  void waitOffline(tessaro::AudioCell& cell) noexcept;
  void writeHistory(const juce::AudioBuffer<float>& buffer) noexcept;
  void readDelayedDry(float* left, float* right, int blockLength, int frames) const noexcept;
  int crossfade(juce::AudioBuffer<float>& buffer, bool wet) noexcept;
  void replaceWithDry(juce::AudioBuffer<float>& buffer) noexcept;
  static void clearExtraChannels(juce::AudioBuffer<float>& buffer) noexcept;

  tessaro::LaneSlot* slot;
  std::int32_t epoch;
  WakeFunction wakeFunction;
  void* wakeContext;
  WaitFunction waitFunction = nullptr;
  void* waitContext = nullptr;
  std::int64_t catchUpBudget = 0;
  std::int32_t stallTimeoutMs = kStallTimeoutMs;
  Tracker trackers[tessaro::kCellsPerSlot];
  bool missedBlock = false;
  std::int32_t missedBlockNumber = 0;
  std::atomic<std::uint32_t> resetRequests{0};
  std::uint32_t resetSeen = 0;
  std::atomic<std::int32_t> pluginLatency{0};
  std::atomic<bool> offlineRender{false};
  std::atomic<bool> hostDown{false};
  bool stalled = false;
  std::uint32_t stalledProgress = 0;
  std::vector<float> history[2];
  std::int32_t historyWritePos = 0;
  bool historyClear = true;
  float wetTail[2][kFadeLength + 1] = {};
  float dryFade[2][kFadeLength] = {};
  std::uint8_t fadeState = 0;
};
