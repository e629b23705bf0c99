#pragma once
// Float-array kernels vectorised per processor level. The plain forms use the process's level
// (detectSimdLevel, lowered by TSO_SIMD); the forms with a level run that level's variant, capped at
// what the processor offers. Lane variants sum per lane and fold the lanes in a fixed order, so the
// results may differ from the scalar sums in the last bits.
#include <cstddef>

#include "analysis/worker/simd_level.h"

namespace tessaro::inference::dsp {

float dotProduct(const float* a, const float* b, std::size_t n);
float sumOfSquares(const float* a, std::size_t n);
// out may equal in.
void scaleVector(const float* in, float x, float* out, std::size_t n);
// exp of each element clamped to +-88.37626 (single-precision Cephes polynomial in the lane variants).
void vectorExp(const float* in, float* out, std::size_t n);
// 1 / (1 + exp(-x)) with x clamped to +-30.
void vectorSigmoid(const float* in, float* out, std::size_t n);
// Softmax of 24 values through vectorExp; when the exponentials sum to 0 they are left unscaled.
void softmax24(const float* in, float* out);

float dotProduct(SimdLevel level, const float* a, const float* b, std::size_t n);
float sumOfSquares(SimdLevel level, const float* a, std::size_t n);
void scaleVector(SimdLevel level, const float* in, float x, float* out, std::size_t n);
void vectorExp(SimdLevel level, const float* in, float* out, std::size_t n);
void vectorSigmoid(SimdLevel level, const float* in, float* out, std::size_t n);

}  // namespace tessaro::inference::dsp
