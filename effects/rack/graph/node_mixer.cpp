/*
 * Blends a processed block with a delayed copy of its input. captureDry has to see the block
 * before it is processed in place; apply then mixes the same sample range of the dry buffers back
 * in. When captureDry returns false those buffers hold older samples, and the early return in
 * apply at wet 1 keeps them unread, so no ramp may start between the two calls.
 */
#include "effects/rack/graph/node_mixer.h"

#include <algorithm>
#include <cstring>

namespace tso {

void NodeMixer::prepare(double sampleRate, int maxBlock, int latency, double rampMs) {
  dryDelayLength_ = std::max(latency, 0);
  ramp_.prepare(sampleRate, rampMs);
  for (int c = 0; c < 2; ++c) {
    dry_[c].assign(std::size_t(std::max(maxBlock, 1)), 0.0f);
    dryPointers_[c] = dry_[c].data();
  }
  dryDelay_.prepare(dryDelayLength_);
}

void NodeMixer::reset(float v) {
  ramp_.snap(v);
  dryDelay_.reset();
}

bool NodeMixer::captureDry(const float* const* channels, int channelCount, int sampleCount, bool force) {
  // A non-zero delay is fed even at full wet, so that its history is current once the wet amount
  // falls.
  if (!force && dryDelayLength_ == 0 && law != MixLaw::DryPlusWet && ramp_.remaining <= 0 && ramp_.value == 1.0f)
    return false;
  dryDelay_.process(channels, dryPointers_, std::min(channelCount, 2), sampleCount);
  return true;
}

void NodeMixer::apply(float* const* channels, int channelCount, int n, int offset) {
  const int count = std::min(channelCount, 2);
  if (n <= 0 || count <= 0) return;
  if (ramp_.remaining > 0) {
    for (int i = 0; i < n; ++i) {
      // One ramp step per sample, shared by both channels.
      const MixGains g = mixLawGains(law, ramp_.next());
      for (int c = 0; c < count; ++c) {
        float& out = channels[c][offset + i];
        out = g.wet * out + g.dry * dryPointers_[c][offset + i];
      }
    }
    return;
  }
  if (ramp_.value == 1.0f && law != MixLaw::DryPlusWet) return;
  if (ramp_.value == 0.0f) {
    for (int c = 0; c < count; ++c)
      std::memcpy(channels[c] + offset, dryPointers_[c] + offset, std::size_t(n) * sizeof(float));
    return;
  }
  const MixGains g = mixLawGains(law, ramp_.value);
  for (int c = 0; c < count; ++c) {
    float* out = channels[c] + offset;
    const float* dry = dryPointers_[c] + offset;
    for (int i = 0; i < n; ++i) out[i] = g.wet * out[i] + g.dry * dry[i];
  }
}

}  // namespace tso
