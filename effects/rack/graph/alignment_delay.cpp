#include "effects/rack/graph/alignment_delay.h"

#include <algorithm>
#include <cstring>

namespace tso {

void copyChannels(const float* const* from, float* const* to, int channelCount, int sampleCount) {
  if (sampleCount <= 0) return;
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
  for (int c = 0; c < channels; ++c) {
    float* ring = rings_[c].data();
    const float* source = in[c];
    float* target = out[c];
    std::int32_t p = position_;
    for (int j = 0; j < sampleCount; ++j) {
      const float delayed = ring[p];
      ring[p] = source[j];
      target[j] = delayed;
      if (++p == length_) p = 0;
    }
  }
  position_ = std::int32_t((std::int64_t(position_) + sampleCount) % length_);
}

}  // namespace tso
