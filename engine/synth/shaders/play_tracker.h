#pragma once
#include <vector>

#include "engine/synth/graph/shader_state.h"

namespace tessaro::audio_engine::synth {

// The "playTrack" node's state: the last frame it wrote, from which a stalled source fades out,
// the source frames of the block being read and each frame's envelope (both only grow; one group
// runs the node at a time).
class PlayTracker : public MixerTracker {
 public:
  using MixerTracker::MixerTracker;
  float lastLeft = 0.0f;
  float lastRight = 0.0f;
  std::vector<float> scratchLeft, scratchRight;
  std::vector<double> envelopes;
};

}  // namespace tessaro::audio_engine::synth
