#pragma once
// The recent playhead positions of one lane, one per processed block, and the latency that the
// stages run so far in the current block have added, so that a stage behind latent stages is given
// the position of the audio it is actually handed. Used by the lane's processing thread only;
// pushing, accumulating and reading allocate nothing.
#include <array>
#include <cstdint>
#include <optional>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead.h"

class AudioPlayheadDelay {
 public:
  static constexpr int kMaxLatency = 441000;  // 10 s at 44100 Hz
  static constexpr int kBlockSize = 2048;     // entries lie one block apart
  static constexpr unsigned kHistorySize = 217;

  AudioPlayheadDelay();

  // Once per block, before the block's stages run: the newest entry; the latency restarts at 0.
  void push(const AudioPlayhead& playhead);
  // Adds a stage's latency to the current block's; a sum outside 0 to the maximum is logged and kept.
  void accumulateLatency(int stageLatency);
  // The position that lies the accumulated latency behind the newest entry, interpolated inside a
  // block; the oldest entry when the history is shorter than that.
  AudioPlayhead getDelayed();
  juce::AudioPlayHead::PositionInfo interpolatePositionInfo(
      const std::optional<juce::AudioPlayHead::PositionInfo>& from,
      const std::optional<juce::AudioPlayHead::PositionInfo>& to, float fraction);
  void reset() noexcept;
  // The block's transport as the newest entry (offset 0). When block numbers were skipped since the
  // last block (the lane did not process), the missing blocks' positions are pushed first, counted
  // back from this one, so that latent stages still find the positions of the audio they hold.
  // Keeps the last block number; reset() does not forget it.
  void pushBlock(const tessaro::TransportRecord& transport, std::int32_t blockNumber);

  // k = 0 is the newest entry.
  const AudioPlayhead& entry(unsigned k) const noexcept { return history[(head + k) % kHistorySize]; }
  int getLatency() const noexcept { return latency; }
  int getMaxLatency() const noexcept { return maxLatency; }
  unsigned getCount() const noexcept { return count; }

 private:
  static void interpolate(juce::AudioPlayHead::PositionInfo& result, const juce::AudioPlayHead::PositionInfo& towards,
                          float fraction);

  int latency = 0;
  int maxLatency = kMaxLatency;
  std::array<AudioPlayhead, kHistorySize> history;
  unsigned head = 0;
  unsigned count = 0;
  std::int32_t lastBlockNumber = 0;
  bool blockSeen = false;
  tessaro::RealtimeLogLimit emptyLimit;
  tessaro::RealtimeLogLimit invalidLatencyLimit;
  tessaro::RealtimeLogLimit missingToLimit;
  tessaro::RealtimeLogLimit missingFromLimit;
};
