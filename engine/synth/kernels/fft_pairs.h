#pragma once
// A radix-2 FFT over two complex sequences stored side by side: n items of four floats {real of a,
// real of b, imaginary of a, imaginary of b}, given in bit-reversed order (SpectrumAnalyser's
// order table), transformed in place. Sign -1 is the forward transform, +1 the inverse, both
// unscaled. n is a power of two; for other counts only the butterflies that stay inside the n
// items run.
#include <cstdint>

#include "engine/synth/kernels/kernel_table.h"

namespace tessaro::audio_engine::synth {

// The passes run through the table's pair-FFT entry where it has one, else through the scalar
// loops; both give the same floats.
void fftPairs(float* data, std::int32_t n, int sign, const KernelTable& table = kernels());

}  // namespace tessaro::audio_engine::synth
