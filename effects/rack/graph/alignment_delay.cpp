/*
 * Delays audio by exchanging each incoming sample with the one written a full ring length earlier.
 * Each channel has its own ring but both share one position, so they stay in step. A length of
 * zero is a plain copy.
 */
#include "effects/rack/graph/alignment_delay.h"

#include <algorithm>
#include <cstring>

namespace tso {

void copyChannels(const float* const* from, float* const* to, int channelCount, int sampleCount) {
  if (sampleCount <= 0) return;
  // memmove keeps the copy right when the two buffers overlap.
  for (int c = 0; c < channelCount; ++c)
    if (from[c] != to[c]) std::memmove(to[c], from[c], std::size_t(sampleCount) * sizeof(float));
}

void AlignmentDelay::prepare(int length) {
  length_ = std::max(length, 0);
  for (std::vector<float>& ring : rings_) ring.assign(std::size_t(std::max(length_, 1)), 0.0f);
  position_ = 0;
}

void AlignmentDelay::reset() {
  for (std::vector<float>& ring : rings_) std::fill(ring.begin(), ring.end(), 0.0f);
  position_ = 0;
}

void AlignmentDelay::process(const float* const* in, float* const* out, int channelCount, int sampleCount) {
  const int channels = std::min(channelCount, 2);
  if (sampleCount <= 0 || channels <= 0) return;
  if (length_ == 0) {
    copyChannels(in, out, channels, sampleCount);
    return;
  }
  // The ring in runs up to its end: each run swaps the waiting samples out and the new ones in.
  for (int c = 0; c < channels; ++c) {
    float* ring = rings_[c].data();
    const float* source = in[c];
    float* target = out[c];
    std::int32_t p = position_;
    for (int done = 0; done < sampleCount;) {
      // A ring of 5 at position 3 takes 4 samples as runs of 2 and 2.
      const int run = std::min(sampleCount - done, length_ - p);
      if (source == target) {
        // In place, the swap saves the new samples before the old ones overwrite them.
        std::swap_ranges(ring + p, ring + p + run, target + done);
      } else {
        std::memcpy(target + done, ring + p, std::size_t(run) * sizeof(float));
        std::memcpy(ring + p, source + done, std::size_t(run) * sizeof(float));
      }
      done += run;
      p += run;
      if (p == length_) p = 0;
    }
  }
  // Advanced once, after both channels have started from the same place; the 64-bit sum cannot
  // overflow.
  position_ = std::int32_t((std::int64_t(position_) + sampleCount) % length_);
}

}  // namespace tso
