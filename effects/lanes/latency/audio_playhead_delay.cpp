/*
 * Keeps a ring of playhead positions, one per block, and looks up the one that lies the
 * accumulated latency back. For each block pushBlock fills in skipped blocks and pushes the
 * current transport, accumulateLatency sums the stages' latencies, and getDelayed turns that sum
 * into a ring entry plus a fraction towards the next older one. A push zeroes the latency, so it
 * has to come before the block's stages add theirs.
 */
#include "effects/lanes/latency/audio_playhead_delay.h"

#include <algorithm>
#include <cmath>

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;
using PositionInfo = juce::AudioPlayHead::PositionInfo;

AudioPlayheadDelay::AudioPlayheadDelay() = default;

void AudioPlayheadDelay::push(const AudioPlayhead& playhead) {
  // The head moves backwards, so entry(k) finds older positions at rising indices: from head 0 the
  // first push lands in slot 216, the second in 215. Adding kHistorySize first keeps the unsigned
  // subtraction from wrapping.
  head = (head + kHistorySize - 1) % kHistorySize;
  history[head].position = playhead.position;
  latency = 0;
  if (count < kHistorySize) ++count;
}

void AudioPlayheadDelay::accumulateLatency(int stageLatency) {
  if (stageLatency == 0) return;
  // Wrapping like the 32-bit sum it is, without the undefined overflow of a signed addition.
  latency = int(std::uint32_t(latency) + std::uint32_t(stageLatency));
  if (latency < 0 || latency > maxLatency)
    tessaro::writeRealtimeLine(invalidLatencyLimit, LogLevel::Error, "AudioPlayheadDelay::accumulateLatency",
                               "Accumulated latency is invalid: %d with max delay: %d", latency, maxLatency);
}

// A value missing on either side stays as it was in result, and so do the tempo and the playing
// flag.
void AudioPlayheadDelay::interpolate(PositionInfo& result, const PositionInfo& towards, float fraction) {
  const auto fromSamples = result.getTimeInSamples();
  const auto toSamples = towards.getTimeInSamples();
  if (fromSamples.hasValue() && toSamples.hasValue()) {
    // Towards an older entry the step is negative: 2048 samples back at fraction 0.25 gives -512.
    const float step = float(*toSamples - *fromSamples) * fraction;
    result.setTimeInSamples(*fromSamples + static_cast<std::int64_t>(step));
  }
  const auto fromSeconds = result.getTimeInSeconds();
  const auto toSeconds = towards.getTimeInSeconds();
  if (fromSeconds.hasValue() && toSeconds.hasValue())
    result.setTimeInSeconds(*fromSeconds + (*toSeconds - *fromSeconds) * double(fraction));
  const auto fromPpq = result.getPpqPosition();
  const auto toPpq = towards.getPpqPosition();
  if (fromPpq.hasValue() && toPpq.hasValue()) {
    const double ppq = *fromPpq + (*toPpq - *fromPpq) * double(fraction);
    result.setPpqPosition(ppq);
    // A bar counts as four quarter notes: 9.5 gives a bar start of 8, and -1 gives -4.
    result.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
  }
}

AudioPlayhead AudioPlayheadDelay::getDelayed() {
  if (count == 0) {
    tessaro::writeRealtimeLine(emptyLimit, LogLevel::Warn, "AudioPlayheadDelay::getDelayed",
                               "AudioPlayheadDelay::getDelayed called with empty buffer");
    return AudioPlayhead();
  }
  if (latency == 0) return entry(0);
  // A latency of 5000 gives 2 blocks and a remainder of 904, so the result lies 904/2048 of the
  // way from entry 2 to entry 3. The maximum of 441000 needs entries 215 and 216, which is why the
  // ring holds 217.
  const int blocks = latency / kBlockSize;
  const int remainder = latency % kBlockSize;
  if (blocks < 0 || unsigned(blocks) >= count) return entry(count - 1);
  AudioPlayhead result = entry(unsigned(blocks));
  if (remainder > 0 && unsigned(blocks) + 1 < count)
    interpolate(result.position, entry(unsigned(blocks) + 1).position, float(remainder) * 0x1p-11f);
  return result;
}

PositionInfo AudioPlayheadDelay::interpolatePositionInfo(const std::optional<PositionInfo>& from,
                                                         const std::optional<PositionInfo>& to, float fraction) {
  // This test comes first, so with both positions missing the result is a default one.
  if (!to.has_value()) {
    tessaro::writeRealtimeLine(missingToLimit, LogLevel::Error, "AudioPlayheadDelay::interpolatePositionInfo",
                               "AudioPlayheadDelay::interpolatePositionInfo called with empty 'to' position info");
    return from.value_or(PositionInfo());
  }
  if (!from.has_value()) {
    tessaro::writeRealtimeLine(missingFromLimit, LogLevel::Error, "AudioPlayheadDelay::interpolatePositionInfo",
                               "AudioPlayheadDelay::interpolatePositionInfo called with empty 'from' position info");
    return *to;
  }
  PositionInfo result = *from;
  interpolate(result, *to, fraction);
  return result;
}

void AudioPlayheadDelay::reset() noexcept {
  // The old entries stay in the ring, but getDelayed reads only entries below count.
  count = 0;
  latency = 0;
}

void AudioPlayheadDelay::pushBlock(const tessaro::TransportRecord& transport, std::int32_t blockNumber) {
  // Widened to 64 bits so that the difference cannot overflow. Consecutive, repeated or lower
  // block numbers give a gap below 2 and fill nothing.
  const std::int64_t gap = std::int64_t(blockNumber) - std::int64_t(lastBlockNumber);
  if (blockSeen && gap >= 2) {
    // From block 10 to 14 three blocks are missing. The cap is 217, a whole ring, so a long pause
    // costs a bounded number of pushes.
    const std::int64_t missing = std::min<std::int64_t>(maxLatency / kBlockSize + 2, gap - 1);
    const bool playing = transport.isPlaying != 0;
    // Oldest first, since each push becomes the newest entry; k = 3 lies 6144 samples back while
    // playing.
    for (std::int64_t k = missing; k >= 1; --k) {
      AudioPlayhead synthesised;
      if (playing) synthesised.position.setIsPlaying(true);
      if (transport.valid != 0) {
        const std::int64_t back = playing ? k * kBlockSize : 0;
        synthesised.position.setBpm(transport.bpm);
        synthesised.position.setTimeInSamples(transport.timeInSamples - back);
        synthesised.position.setPpqPosition(transport.ppqPosition - double(back) * transport.bpm / 60.0 / 44100.0);
      }
      push(synthesised);
    }
  }
  push(AudioPlayhead(transport, 0));
  lastBlockNumber = blockNumber;
  blockSeen = true;
}
