/*
 * Runs a stereo ring as a delay line: process writes a block at writePosition and reads its output
 * from delay samples before that block's start. The two resize methods set the ring's length,
 * setDelay moves the read point and arms a cross-fade, and the next process call plays that fade
 * and ends it. ringClear means nothing was written since the ring was zeroed, so size and delay
 * changes can then skip both the history copy and the fade.
 */
#include "effects/lanes/latency/sample_delay.h"

#include <algorithm>
#include <cstring>

#include "effects/lanes/latency/max_block_size_hint.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

SampleDelay::SampleDelay() {
  const int hint = getMaxBlockSizeHint();
  // A hint of 4096 reserves 6144 samples here, so later maximum delays up to 4096 need no new
  // storage.
  if (hint > kBlockSize) reserve(hint + kBlockSize);
  setMaxDelay(kBlockSize);
}

void SampleDelay::reserve(int samples) {
  // Existing samples are kept, because resizeKeepingHistory reserves before it rearranges the
  // ring.
  if (samples > buffer.getNumSamples()) buffer.setSize(2, samples, true, true, false);
}

void SampleDelay::zeroRing() {
  // Only the ring's current length is cleared; the storage behind it can be longer and hold old
  // samples.
  for (int channel = 0; channel < 2; ++channel) buffer.clear(channel, 0, bufferSize);
  ringClear = true;
}

void SampleDelay::setMaxDelay(int newMaxDelay) {
  newMaxDelay = std::max(newMaxDelay, 0);
  reserve(newMaxDelay + kBlockSize);
  maxDelay = newMaxDelay;
  bufferSize = newMaxDelay + kBlockSize;
  zeroRing();
  writePosition = 0;
  delay = std::min(delay, maxDelay);
  rampPosition = kRampSamples;
}

void SampleDelay::resizeKeepingHistory(int newMaxDelay) {
  newMaxDelay = std::max(newMaxDelay, 0);
  if (ringClear) {
    setMaxDelay(newMaxDelay);
    return;
  }
  // Long enough for every tap still read: the new maximum, the present delay and a fading one.
  const int longestTap = std::max({newMaxDelay, delay, isRamping() ? rampFromDelay : 0});
  // With a delay of 3000 and a new maximum of 1000 the ring keeps 5048 samples, so it can be
  // longer than maxDelay plus one block.
  const int newSize = longestTap + kBlockSize;
  reserve(newSize);
  for (int channel = 0; channel < 2; ++channel) {
    float* ring = buffer.getWritePointer(channel);
    // Oldest sample first, newest last; then the newest samples move to the end of the new ring.
    std::rotate(ring, ring + writePosition, ring + bufferSize);
    // Source and destination overlap, so growing copies from the back and shrinking from the
    // front. A grown ring gets silence as its oldest part, which also overwrites leftovers in the
    // storage.
    if (newSize >= bufferSize) {
      std::copy_backward(ring, ring + bufferSize, ring + newSize);
      std::fill(ring, ring + (newSize - bufferSize), 0.0f);
    } else {
      std::copy(ring + (bufferSize - newSize), ring + bufferSize, ring);
    }
  }
  // Index 0 now holds the oldest sample, the first one the next write may replace.
  writePosition = 0;
  bufferSize = newSize;
  maxDelay = newMaxDelay;
  if (delay > maxDelay) {
    rampFromDelay = delay;
    rampPosition = 0;
    delay = maxDelay;
  }
}

bool SampleDelay::setDelay(int samples) {
  if (samples < 0 || samples > maxDelay) {
    tessaro::writeRealtimeLine(delayLimit, LogLevel::Error, "SampleDelay::setDelay",
                               "Delay size is invalid : %d with max delay : %d", samples, maxDelay);
    return false;
  }
  // Setting the same delay again leaves a pending fade alone, and on a clear ring there is nothing
  // to fade from.
  if (samples != delay && !ringClear) {
    rampFromDelay = delay;
    rampPosition = 0;
  }
  delay = samples;
  return true;
}

bool SampleDelay::acceptsBlock(const juce::AudioBuffer<float>& block, const char* function) {
  if (block.getNumChannels() != 2 || block.getNumSamples() != kBlockSize) {
    tessaro::writeRealtimeLine(blockShapeLimit, LogLevel::Error, function, "Incorrect buffer size detected %d:%d",
                               block.getNumChannels(), block.getNumSamples());
    return false;
  }
  if (delay > maxDelay) {
    tessaro::writeRealtimeLine(delayLimit, LogLevel::Error, function, "Delay is higher then max delay : %d>%d", delay,
                               maxDelay);
    return false;
  }
  return true;
}

void SampleDelay::write(const juce::AudioBuffer<float>& block) {
  // The ring is at least one block long, so a block wraps at most once: in a ring of 3048 at
  // position 2048, 1000 samples go to the end and 1048 to the start.
  const int first = std::min(bufferSize - writePosition, kBlockSize);
  for (int channel = 0; channel < 2; ++channel) {
    const float* source = block.getReadPointer(channel);
    float* ring = buffer.getWritePointer(channel);
    std::copy(source, source + first, ring + writePosition);
    std::copy(source + first, source + kBlockSize, ring);
  }
  writePosition = (writePosition + kBlockSize) % bufferSize;
  ringClear = false;
}

void SampleDelay::read(int channel, int from, float* destination, int count) const {
  const float* ring = buffer.getReadPointer(channel);
  const int first = std::min(bufferSize - from, count);
  std::memcpy(destination, ring + from, sizeof(float) * std::size_t(first));
  std::memcpy(destination + first, ring, sizeof(float) * std::size_t(count - first));
}

void SampleDelay::readCrossFaded(int channel, int fromOld, int fromNew, float* destination) const {
  read(channel, fromNew, destination);
  const float* ring = buffer.getReadPointer(channel);
  for (int i = 0; i < kRampSamples; ++i) {
    const float older = ring[(fromOld + i) % bufferSize];
    // The weight runs from 1/441 to 1, so the last faded sample is already the new tap and joins
    // the rest without a step.
    const float fade = float(i + 1) / float(kRampSamples);
    destination[i] = older + (destination[i] - older) * fade;
  }
}

void SampleDelay::push(const juce::AudioBuffer<float>& block) {
  if (!acceptsBlock(block, "SampleDelay::push")) return;
  write(block);
}

void SampleDelay::process(juce::AudioBuffer<float>& block) {
  if (!acceptsBlock(block, "SampleDelay::process")) return;
  // Both read points are taken before write advances writePosition. Adding bufferSize keeps them
  // from going negative: position 0, delay 1000 and a ring of 3048 give 2048.
  const int readFrom = (writePosition - delay + bufferSize) % bufferSize;
  const int fadeFrom = (writePosition - rampFromDelay + bufferSize) % bufferSize;
  // The block is input and output at once, so it must be in the ring before the output overwrites
  // it. The samples still to be read survive, since the ring holds the delay plus one block.
  write(block);
  for (int channel = 0; channel < 2; ++channel) {
    float* output = block.getWritePointer(channel);
    if (isRamping()) {
      readCrossFaded(channel, fadeFrom, readFrom, output);
    } else if (delay < kBlockSize) {
      // The newest part of the output is this block's own start, still at hand: it moves within
      // the block, and only the delay's older samples come from the ring.
      std::memmove(output + delay, output, sizeof(float) * std::size_t(kBlockSize - delay));
      read(channel, readFrom, output, delay);
    } else {
      read(channel, readFrom, output);
    }
  }
  // The fade ends only after the loop, because both channels test isRamping.
  rampPosition = kRampSamples;
}

void SampleDelay::clear() {
  zeroRing();
  writePosition = 0;
  rampPosition = kRampSamples;
}
