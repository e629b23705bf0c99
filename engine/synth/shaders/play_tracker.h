#pragma once
#include "engine/synth/graph/shader_state.h"

namespace tessaro::audio_engine::synth {

// The "playTrack" node's state: the last frame it wrote, from which a stalled source fades out.
class PlayTracker : public MixerTracker {
 public:
  using MixerTracker::MixerTracker;
  float lastLeft = 0.0f;
  float lastRight = 0.0f;
};

}  // namespace tessaro::audio_engine::synth
