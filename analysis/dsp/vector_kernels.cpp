/*
 * Implements dot product, scaling, exponential, sigmoid and softmax with AVX2/FMA, AVX, SSE2 and
 * scalar variants. Each call names a level, or takes the process's level, and usable lowers it to
 * what the processor can run before a variant is chosen. The vector loops handle whole groups of 8
 * or 4 elements, and scalar code finishes the rest. Sigmoid and softmax are built on the
 * exponential, so a change to its range or accuracy reaches them too.
 */
#include "analysis/dsp/vector_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace tessaro::inference::dsp {
namespace {

// At this limit n comes to 127 in the lane variants, giving a biased exponent of 254, the largest
// that is still finite. One step more would build infinity.
constexpr float kExpLimit = 88.37626f;
constexpr float kSigmoidLimit = 30.0f;

// The static local makes the processor query happen once, on the first call, even when several
// threads arrive together.
SimdLevel hardwareLevel() {
  static const SimdLevel level = simdLevelFor(readCpuIdWords(), nullptr);
  return level;
}

// Relies on the SimdLevel enumerators ascending from Scalar to Avx2Fma. Without this cap, a level
// the processor lacks would end in an illegal instruction.
SimdLevel usable(SimdLevel asked) { return std::min(asked, hardwareLevel()); }

// Scalar counterpart of the lane exponentials, used for leftovers and at the Scalar level. At the
// lower clamp it gives about 4e-39, where the lane variants give 0.
float clampedExp(float x) { return std::exp(std::clamp(x, -kExpLimit, kExpLimit)); }

// Leftover elements after the last full vector, in index order.
float addRest(float sum, const float* a, const float* b, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < n; ++i) sum = sum + a[i] * b[i];
  return sum;
}

// The target attribute lets this function use AVX without building the whole file for it, so it
// may be reached only after usable has allowed that level. Lanes 1 to 8 fold as 6, 8, 10, 12, then
// 14 + 22 = 36; another order could change the rounding.
__attribute__((target("avx"))) float fold8(__m256 lanes) {
  alignas(32) float l[8];
  _mm256_store_ps(l, lanes);
  const float s0 = l[0] + l[4], s1 = l[1] + l[5], s2 = l[2] + l[6], s3 = l[3] + l[7];
  return (s0 + s1) + (s2 + s3);
}

float fold4(__m128 lanes) {
  alignas(16) float l[4];
  _mm_store_ps(l, lanes);
  return (l[0] + l[2]) + (l[1] + l[3]);
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  // Written as i + 8 <= n because n - 8 would wrap around for short arrays. With n = 13 one vector
  // is taken and addRest handles indices 8 to 12. The fused step rounds once, so the last bits can
  // differ from dotAvx.
  for (; i + 8 <= n; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
  return addRest(fold8(acc), a, b, i, n);
}

__attribute__((target("avx"))) float dotAvx(const float* a, const float* b, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  return addRest(fold8(acc), a, b, i, n);
}

// Needs no target attribute, since SSE2 is part of every x86-64 processor.
float dotSse2(const float* a, const float* b, std::size_t n) {
  __m128 acc = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  return addRest(fold4(acc), a, b, i, n);
}

__attribute__((target("avx"))) void scaleAvx(const float* in, float x, float* out, std::size_t n) {
  const __m256 factor = _mm256_set1_ps(x);
  std::size_t i = 0;
  // Each group is loaded before it is stored at the same offset, which is what allows out to equal
  // in.
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), factor));
  for (; i < n; ++i) out[i] = x * in[i];
}

void scaleSse2(const float* in, float x, float* out, std::size_t n) {
  const __m128 factor = _mm_set1_ps(x);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), factor));
  for (; i < n; ++i) out[i] = x * in[i];
}

// The single-precision Cephes exponential: n = floor(x log2(e) + 0.5), r = x - n ln 2 in two parts,
// a degree-5 polynomial for e^r, times 2^n built in the exponent bits.
constexpr float kLog2e = 1.442695f;
// This part has so few significant bits that n times it is exact for every n in range, so
// subtracting it from x loses almost nothing.
constexpr float kLn2High = 0.6933594f;
// The first part is slightly above ln 2, so this one is added back: 0.6933594 - 0.0002122 =
// 0.6931472.
constexpr float kLn2Low = 0.00021219444f;
constexpr float kP0 = 0.00019875691f, kP1 = 0.0013981999f, kP2 = 0.008333452f, kP3 = 0.041665796f,
                kP4 = 0.16666666f, kP5 = 0.5f;

// For x = 1, n is floor(1.9427) = 1 and r is about 0.3069. The polynomial gives about 1.3591, and
// doubling that gives 2.7183.
__attribute__((target("avx2,fma"))) __m256 expAvx2(__m256 x) {
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-kExpLimit)), _mm256_set1_ps(kExpLimit));
  // Adding 0.5 before the floor picks the nearest integer, which keeps r within about 0.35 of 0,
  // the range where the short polynomial is accurate.
  const __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(kLog2e), _mm256_set1_ps(0.5f)));
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), x);
  r = _mm256_fmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
  __m256 y = _mm256_set1_ps(kP0);
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(kP1));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(kP2));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(kP3));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(kP4));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(kP5));
  // The last step computes y * r * r + r + 1, adding the two largest terms at the end to keep
  // their precision.
  y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Adding the bias 127 and shifting by 23 writes n into the exponent field: n = 1 gives the bits
  // of 2.0. At the lower clamp n is -127, the field is 0 and the result becomes 0.
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

// Takes the same steps as expAvx2 with separate multiplications and additions, because this target
// has no FMA. The extra roundings can change the last bits.
__attribute__((target("avx"))) __m256 expAvx(__m256 x) {
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-kExpLimit)), _mm256_set1_ps(kExpLimit));
  const __m256 n = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f)));
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(n, _mm256_set1_ps(kLn2High)));
  r = _mm256_add_ps(r, _mm256_mul_ps(n, _mm256_set1_ps(kLn2Low)));
  __m256 y = _mm256_set1_ps(kP0);
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kP1));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kP2));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kP3));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kP4));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kP5));
  y = _mm256_add_ps(_mm256_mul_ps(y, _mm256_mul_ps(r, r)), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // AVX has no 256-bit integer arithmetic: the exponent bits are built in two 4-lane halves.
  const __m256i whole = _mm256_cvttps_epi32(n);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i low = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(whole), bias), 23);
  const __m128i high = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(whole, 1), bias), 23);
  // The cast leaves the upper half undefined until the insert fills it, so the two must stay
  // together.
  const __m256 scale = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(low), high, 1));
  return _mm256_mul_ps(y, scale);
}

__m128 expSse2(__m128 x) {
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kExpLimit)), _mm_set1_ps(kExpLimit));
  const __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kLog2e)), _mm_set1_ps(0.5f));
  // floor by truncation, then one less where truncation rounded up (negative values)
  __m128 n = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  // For fx = -1.3 truncation gives -1, which is greater than fx, so 1 is taken off to reach -2.
  // The comparison mask keeps or clears the bits of 1.0, which avoids a branch per lane.
  n = _mm_sub_ps(n, _mm_and_ps(_mm_cmpgt_ps(n, fx), _mm_set1_ps(1.0f)));
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(kLn2High)));
  r = _mm_add_ps(r, _mm_mul_ps(n, _mm_set1_ps(kLn2Low)));
  __m128 y = _mm_set1_ps(kP0);
  y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(kP1));
  y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(kP2));
  y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(kP3));
  y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(kP4));
  y = _mm_add_ps(_mm_mul_ps(y, r), _mm_set1_ps(kP5));
  y = _mm_add_ps(_mm_mul_ps(y, _mm_mul_ps(r, r)), _mm_add_ps(r, _mm_set1_ps(1.0f)));
  const __m128i bits = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23);
  return _mm_mul_ps(y, _mm_castsi128_ps(bits));
}

// Returns how many elements were written, a multiple of 8, so the caller knows where its scalar
// loop must begin.
__attribute__((target("avx2,fma"))) std::size_t expBlocksAvx2(const float* in, float* out, std::size_t n, bool sigmoid) {
  std::size_t i = 0;
  const __m256 one = _mm256_set1_ps(1.0f);
  for (; i + 8 <= n; i += 8) {
    __m256 x = _mm256_loadu_ps(in + i);
    if (!sigmoid) {
      _mm256_storeu_ps(out + i, expAvx2(x));
      continue;
    }
    // Clamped to the same range as the scalar tail. The result thus never falls to 0: at -30 it is
    // about 9.4e-14, while at 30 it rounds to 1.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-kSigmoidLimit)), _mm256_set1_ps(kSigmoidLimit));
    const __m256 e = expAvx2(_mm256_sub_ps(_mm256_setzero_ps(), x));
    // The exponential is never negative, so the divisor is at least 1.
    _mm256_storeu_ps(out + i, _mm256_div_ps(one, _mm256_add_ps(one, e)));
  }
  return i;
}

__attribute__((target("avx"))) std::size_t expBlocksAvx(const float* in, float* out, std::size_t n, bool sigmoid) {
  std::size_t i = 0;
  const __m256 one = _mm256_set1_ps(1.0f);
  for (; i + 8 <= n; i += 8) {
    __m256 x = _mm256_loadu_ps(in + i);
    if (!sigmoid) {
      _mm256_storeu_ps(out + i, expAvx(x));
      continue;
    }
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-kSigmoidLimit)), _mm256_set1_ps(kSigmoidLimit));
    const __m256 e = expAvx(_mm256_sub_ps(_mm256_setzero_ps(), x));
    _mm256_storeu_ps(out + i, _mm256_div_ps(one, _mm256_add_ps(one, e)));
  }
  return i;
}

std::size_t expBlocksSse2(const float* in, float* out, std::size_t n, bool sigmoid) {
  std::size_t i = 0;
  const __m128 one = _mm_set1_ps(1.0f);
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(in + i);
    if (!sigmoid) {
      _mm_storeu_ps(out + i, expSse2(x));
      continue;
    }
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kSigmoidLimit)), _mm_set1_ps(kSigmoidLimit));
    const __m128 e = expSse2(_mm_sub_ps(_mm_setzero_ps(), x));
    _mm_storeu_ps(out + i, _mm_div_ps(one, _mm_add_ps(one, e)));
  }
  return i;
}

// Returns the index from which scalar code must go on. At the Scalar level that is 0, which leaves
// the whole array to the caller.
std::size_t expBlocks(SimdLevel level, const float* in, float* out, std::size_t n, bool sigmoid) {
  switch (usable(level)) {
    case SimdLevel::Avx2Fma: return expBlocksAvx2(in, out, n, sigmoid);
    case SimdLevel::Avx: return expBlocksAvx(in, out, n, sigmoid);
    case SimdLevel::Sse2: return expBlocksSse2(in, out, n, sigmoid);
    case SimdLevel::Scalar: break;
  }
  return 0;
}

}  // namespace

// An empty array gives 0 at every level, since no loop runs and the accumulators start at 0.
float dotProduct(SimdLevel level, const float* a, const float* b, std::size_t n) {
  switch (usable(level)) {
    case SimdLevel::Avx2Fma: return dotAvx2(a, b, n);
    case SimdLevel::Avx: return dotAvx(a, b, n);
    case SimdLevel::Sse2: return dotSse2(a, b, n);
    case SimdLevel::Scalar: break;
  }
  return addRest(0.0f, a, b, 0, n);
}

float sumOfSquares(SimdLevel level, const float* a, std::size_t n) { return dotProduct(level, a, a, n); }

void scaleVector(SimdLevel level, const float* in, float x, float* out, std::size_t n) {
  switch (usable(level)) {
    // Scaling has no addition to fuse, so AVX2 gains nothing and shares the AVX loop.
    case SimdLevel::Avx2Fma:
    case SimdLevel::Avx: scaleAvx(in, x, out, n); return;
    case SimdLevel::Sse2: scaleSse2(in, x, out, n); return;
    case SimdLevel::Scalar: break;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = x * in[i];
}

void vectorExp(SimdLevel level, const float* in, float* out, std::size_t n) {
  // The vector part runs in the loop's initialiser, and the loop then covers only the elements it
  // left.
  for (std::size_t i = expBlocks(level, in, out, n, false); i < n; ++i) out[i] = clampedExp(in[i]);
}

void vectorSigmoid(SimdLevel level, const float* in, float* out, std::size_t n) {
  for (std::size_t i = expBlocks(level, in, out, n, true); i < n; ++i) {
    const float x = std::clamp(in[i], -kSigmoidLimit, kSigmoidLimit);
    out[i] = 1.0f / (1.0f + std::exp(-x));
  }
}

// The forms without a level ask for the process's level on each call and pass through the same cap
// as the others.
float dotProduct(const float* a, const float* b, std::size_t n) { return dotProduct(detectSimdLevel(), a, b, n); }
float sumOfSquares(const float* a, std::size_t n) { return sumOfSquares(detectSimdLevel(), a, n); }
void scaleVector(const float* in, float x, float* out, std::size_t n) { scaleVector(detectSimdLevel(), in, x, out, n); }
void vectorExp(const float* in, float* out, std::size_t n) { vectorExp(detectSimdLevel(), in, out, n); }
void vectorSigmoid(const float* in, float* out, std::size_t n) { vectorSigmoid(detectSimdLevel(), in, out, n); }

void softmax24(const float* in, float* out) {
  constexpr std::size_t kCount = 24;
  // Taking the largest value off first makes the biggest exponential exp(0) = 1, so large inputs
  // cannot overflow and the ratios stay the same.
  const float largest = *std::max_element(in, in + kCount);
  // All the inputs are read into this copy before out is written, so out may equal in. 24 is a
  // multiple of both 8 and 4, so the lane variants leave no scalar tail.
  float shifted[kCount];
  for (std::size_t k = 0; k < kCount; ++k) shifted[k] = in[k] - largest;
  vectorExp(shifted, out, kCount);
  float sum = 0.0f;
  for (std::size_t k = 0; k < kCount; ++k) sum += out[k];
  // A NaN sum fails this test as well, and then out is not divided.
  if (sum > 0.0f) {
    for (std::size_t k = 0; k < kCount; ++k) out[k] /= sum;
  }
}

}  // namespace tessaro::inference::dsp
