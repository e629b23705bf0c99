#pragma once
// What a shader node is given when it is added to a mixer.
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::synth {

class ControlHandler;
class SynthShaderInfo;

struct ShaderParams {
  // The node's own controls; null: the controls of the note being processed.
  ControlHandler* controls = nullptr;
  // Buffer slots per block that the line after this node needs (an FFT writes two spectra per
  // block); 0 means 1.
  std::int32_t slotsPerBlock = 0;
  // Seconds of history that the line before this node keeps; NaN or 0 mean two blocks.
  double lookback = NAN;
  // Nodes whose output this node reads.
  std::vector<SynthShaderInfo*> sideInputs;
  SynthShaderInfo* sideInput = nullptr;
};

}  // namespace tessaro::audio_engine::synth
