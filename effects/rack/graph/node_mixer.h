#pragma once
// The wet/dry stage of every node: the node's input, delayed by the node's latency, is mixed with
// its processed signal by the node's mix law, the wet amount ramping linearly over 10 ms.
#include <cstdint>
#include <vector>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/rack/graph/alignment_delay.h"
#include "effects/rack/graph/mix_law.h"

namespace tso {

class NodeMixer {
 public:
  NodeMixer() { ramp_.snap(0.0f); }

  // Allocates the dry buffers and the dry delay for blocks of up to maxBlock samples.
  void prepare(double sampleRate, int maxBlock, int latency, double rampMs);
  // Jumps to wet v and clears the dry delay; the dry buffers keep their contents.
  void reset(float v);
  void retarget(float t) { ramp_.setTarget(t); }
  // Passes the block through the dry delay into the dry buffers unless nothing would read them;
  // true when it did.
  bool captureDry(const float* const* channels, int channelCount, int sampleCount, bool force);
  // Mixes samples offset .. offset + n - 1 of the channels with the dry buffers.
  void apply(float* const* channels, int channelCount, int n, int offset);

  float* const* dryBuffers() { return dryPointers_; }
  float current() const { return ramp_.value; }
  float target() const { return ramp_.target; }
  std::int32_t rampRemaining() const { return ramp_.remaining; }
  std::int32_t rampLength() const { return ramp_.length; }

  MixLaw law = MixLaw::Linear;

 private:
  LinearRamp ramp_;
  std::vector<float> dry_[2];
  float* dryPointers_[2] = {};
  AlignmentDelay dryDelay_;
  std::int32_t dryDelayLength_ = 0;
};

}  // namespace tso
