#pragma once
// Delays one stereo signal, in blocks of exactly 2048 frames, by a whole number of samples. The ring
// holds the maximum delay plus one block. A delay change on a ring that holds audio cross-fades
// from the old delay to the new one over 10 ms instead of jumping, and a resize that keeps the
// history lets a lane's compensation change without silence.
#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/foundation/logging/realtime_log_limit.h"

class SampleDelay {
 public:
  static constexpr int kBlockSize = 2048;
  static constexpr int kRampSamples = 441;

  SampleDelay();

  // Ring of maxDelay + 2048 samples, cleared; the delay is cut to the new maximum. Storage only
  // grows, so a ring sized once for its largest delay never allocates again.
  void setMaxDelay(int maxDelay);
  // The same size change keeping the newest samples of the stream in order; a delay above the new
  // maximum comes down to it with a cross-fade (the ring then stays long enough for the old delay).
  void resizeKeepingHistory(int maxDelay);
  // Accepted when 0 <= samples <= the maximum delay; otherwise logged and refused (false).
  bool setDelay(int samples);
  int getDelay() const noexcept { return delay; }
  int getMaxDelay() const noexcept { return maxDelay; }
  int getBufferSize() const noexcept { return bufferSize; }
  bool isRamping() const noexcept { return rampPosition < kRampSamples; }

  // Writes the block into the ring, keeping the history continuous without producing output.
  void push(const juce::AudioBuffer<float>& block);
  // Writes the block and replaces it by the stream delayed by the delay.
  void process(juce::AudioBuffer<float>& block);
  // Zeroes the ring; delay and maximum stay.
  void clear();

 private:
  bool acceptsBlock(const juce::AudioBuffer<float>& block, const char* function);
  void write(const juce::AudioBuffer<float>& block);
  // count samples (a block's by default) from ring position from on, wrapping at the ring's end.
  void read(int channel, int from, float* destination, int count = kBlockSize) const;
  void readCrossFaded(int channel, int fromOld, int fromNew, float* destination) const;
  void reserve(int samples);
  void zeroRing();

  int delay = 0;
  int writePosition = 0;
  int bufferSize = 0;
  int maxDelay = 0;
  int rampFromDelay = 0;
  int rampPosition = kRampSamples;
  bool ringClear = true;
  juce::AudioBuffer<float> buffer;
  tessaro::RealtimeLogLimit blockShapeLimit;
  tessaro::RealtimeLogLimit delayLimit;
};
