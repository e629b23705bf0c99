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

// One frame of the spectral shaders: the items gathered from io into data (see PairFrameIo), fftPairs
// with sign -1 (samples in, io.inverse false) or +1 (bins in, io.inverse true), then the finish. The
// table's pair-FFT entry takes the three steps in fewer passes over the data, with the same floats.
void fftPairFrame(float* data, std::int32_t n, const PairFrameIo& io, const KernelTable& table = kernels());
// The first and the last step alone: io's n items into data, and the finish of n items in place.
void gatherPairFrame(float* data, std::int32_t n, const PairFrameIo& io);
void finishPairFrame(float* data, std::int32_t n, bool inverse);

// The twiddles of pass `stage` (span m = 2^stage) for a sign, rotated once per process from the
// pass's cosine and sine exactly as the transform would rotate them. For each j < m, w = g + i f
// of the j-th butterfly of a group: four doubles g at 4j, and four doubles {-f, -f, f, f} at 4m + 4j,
// 64-byte aligned, so that the twiddles of neighbouring butterflies lie side by side as vectors
// take them. Null beyond the passes kept in tables (spans above 2^13), whose twiddles the transform
// rotates as it goes. Made on first use of a pass.
const double* pairTwiddles(int stage, int sign);

}  // namespace tessaro::audio_engine::synth
