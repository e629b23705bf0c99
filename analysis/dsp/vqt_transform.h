#pragma once
// The key module's variable-Q magnitude transform: binCount rows (bin k at fmin x 2^(k / 12) Hz,
// ascending) by floor(length / hop) + 1 frames, computed octave by octave from the highest, each
// lower octave at half the rate of the one above. Magnitudes are scaled by the square root of the
// bin's filter length, then put on a dB scale limited to topDb below the largest value and mapped to
// v / topDb + 1.
#include <functional>
#include <span>

#include "analysis/dsp/matrix.h"
#include "analysis/dsp/vqt_kernel_set.h"
#include "analysis/key/key_params.h"
#include "analysis/ml/stage_timer.h"

namespace tessaro::inference::dsp {

class VqtTransform {
 public:
  VqtTransform(const key::KeyParams& params, VqtKernelSet kernels);

  int binCount() const noexcept { return params_.binCount; }
  int octaveCount() const noexcept { return static_cast<int>(kernels_.banks.size()); }

  // progress gets (octave + 1) / octaves after each octave.
  void compute(std::span<const float> signal, Matrix& output, const std::function<void(float)>& progress);

 private:
  key::KeyParams params_;
  VqtKernelSet kernels_;
  ml::StageTimer timer_;
};

}  // namespace tessaro::inference::dsp
