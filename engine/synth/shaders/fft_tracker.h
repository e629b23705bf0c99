#pragma once
#include <cstdint>
#include <vector>

#include "engine/synth/graph/shader_state.h"
#include "engine/synth/kernels/fast_real_fft.h"

namespace tessaro::audio_engine::synth {

// The state of an "FT" or "iFT" node: the work items of its two analysis frames, and the fast
// transforms' buffers of each frame (made on the first fast transform, so that frames that run on
// any worker thread find theirs ready).
class FFTTracker : public MixerTracker {
 public:
  FFTTracker(TrackLineInfo* input, TrackLineInfo* output, Engine* engine, std::int32_t blockSize)
      : MixerTracker(input, output, engine) {
    for (auto& frame : work) frame.assign(static_cast<std::size_t>(blockSize) * 4, 0.0f);
  }
  std::vector<float> work[2];
  FastFftContext fast[2];
  // An "FT" node's frame 0 as it came in, left and right interleaved, and the block it belongs to
  // (-1 when the block lacked the previous half): the block half a block late, which is what the
  // chain gives out when nothing between the transforms changed the spectra.
  std::vector<float> delayedInput;
  std::int64_t delayedBlock = -1;
};

}  // namespace tessaro::audio_engine::synth
