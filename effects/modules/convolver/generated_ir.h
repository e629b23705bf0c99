#pragma once
// A stereo impulse response at the module's rate, normalised to a mean square spectral magnitude of
// 1 in the octave around 1 kHz; feedbackGain is 1 over its largest spectral magnitude.
#include <vector>

namespace tso::convolver {

struct GeneratedIr {
  std::vector<float> left;
  std::vector<float> right;
  double sampleRate = 0.0;
  float feedbackGain = 1.0f;
};

}  // namespace tso::convolver
