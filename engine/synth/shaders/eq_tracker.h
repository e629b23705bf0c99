#pragma once
#include <cstdint>
#include <vector>

#include "engine/synth/graph/shader_state.h"
#include "engine/synth/shaders/blur_array.h"

namespace tessaro::audio_engine::synth {

// The state of an "EQ" node: per analysis frame, the gain and the sidechain envelope of each bin,
// and the block's gain curve.
class EQTracker : public MixerTracker {
 public:
  EQTracker(TrackLineInfo* input, TrackLineInfo* output, Engine* engine, int frames, std::int32_t blockSize)
      : MixerTracker(input, output, engine), gains(static_cast<std::size_t>(frames)) {
    // Made where they stay: the state comes into being on a render thread, which frees no model row.
    for (std::vector<float>& frame : gains) frame.assign(static_cast<std::size_t>(blockSize), 0.0f);
    envelopes = gains;
    // What a block with every feature on needs, so that switching one on during play allocates
    // nothing (blur radii beyond 64 bins grow the window once).
    curve.reserve(static_cast<std::size_t>(blockSize));
    sweepPosition.reserve(static_cast<std::size_t>(blockSize));
    sweepSquare.reserve(static_cast<std::size_t>(blockSize));
    comb.reserve(2 * static_cast<std::size_t>(blockSize));
    blur.weights.reserve(129);
    blur.result.reserve(static_cast<std::size_t>(blockSize));
  }
  std::vector<std::vector<float>> gains;
  std::vector<std::vector<float>> envelopes;
  std::vector<double> curve;
  // The filter sweep's axis: each bin's place between 20 Hz and 20 kHz on a logarithmic scale, and
  // the square of that place clamped to [0, 1], worked out once for the rate and the bins in use.
  std::vector<double> sweepPosition, sweepSquare;
  double sweepRate = 0.0;
  std::vector<float> comb;  // the test comb's scratch, n complex values
  struct Source {
    const float* buffer;
    std::int64_t offset;
    double gain;
  };
  std::vector<Source> sources;  // the block's sidechain sources
  BlurScratch blur;
  // Consecutive blocks, up to the last one, whose spectra the node passed on unchanged.
  std::int64_t unchangedBlocks = 0;
};

}  // namespace tessaro::audio_engine::synth
