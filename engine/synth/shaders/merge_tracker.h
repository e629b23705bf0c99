#pragma once
#include <limits>
#include <vector>

#include "engine/synth/graph/shader_state.h"

namespace tessaro::audio_engine::synth {

// The state of "MERGE_OUT" and "EQ-DELAY": the time of the previous run (to tell a continuous
// block from a jump), the block's largest samples after the gain, and room for previous frames
// that lie outside the line's buffer. `soundStart` is where the notes playing through the node
// began to sound without a break up to the previous run (NaN while none sounds): the blocks
// just before it are the lane's silence, later ones the clip's own.
class MergeTracker : public MixerTracker {
 public:
  using MixerTracker::MixerTracker;
  double lastTime = -1.0;
  double soundStart = std::numeric_limits<double>::quiet_NaN();
  float peakLeft = 0.0f;
  float peakRight = 0.0f;
  std::vector<float> scratch;
};

// The state of "flanger-delay"; its history lives in its input line.
class EffectTracker : public MixerTracker {
 public:
  using MixerTracker::MixerTracker;
  std::uint64_t carried = 0;
};

// The state of "VOICE_OVER_SIDECHAIN": the envelope of the voice-over's level.
class VoiceOverSidechainTracker : public MixerTracker {
 public:
  using MixerTracker::MixerTracker;
  double envelope = 0.0;
};

}  // namespace tessaro::audio_engine::synth
