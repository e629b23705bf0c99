// The AVX2 kernel set: eight floats or four doubles per vector. Each function carries its own
// target attribute because the tree is built for baseline x86-64; the set only runs where
// avx2Usable() holds. No fused multiply-add is used, so every lane rounds as the SSE2 set does.
#include <immintrin.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/synth/kernels/fft_pairs.h"
#include "engine/synth/kernels/kernel_steps.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/kernels/kernels_shared.h"

#define TSO_AVX2 __attribute__((target("avx2")))

namespace tessaro::audio_engine::synth {
namespace {

namespace steps = kernel_steps;

TSO_AVX2 inline __m256 absMask() { return _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)); }
TSO_AVX2 inline __m256d absMaskD() { return _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)); }

TSO_AVX2 void addInto(float* a, const float* b, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    _mm256_storeu_ps(a + i + 8, _mm256_add_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] += b[i];
}

TSO_AVX2 float peakMagnitude(const float* x, std::int64_t n) {
  __m256 peak = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) peak = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), absMask()), peak);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, peak);
  float result = 0.0f;
  for (float lane : lanes) result = lane > result ? lane : result;
  for (; i < n; ++i) {
    const float magnitude = std::fabs(x[i]);
    if (magnitude > result) result = magnitude;
  }
  return result;
}

TSO_AVX2 void copyFloats(float* dst, const float* src, std::int64_t n) {
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

TSO_AVX2 void scaleItems(float* dst, const float* src, const float* gain, std::int64_t items) {
  std::int64_t i = 0;
  for (; i + 2 <= items; i += 2) {
    const __m256 g = _mm256_set_m128(_mm_set1_ps(gain[i + 1]), _mm_set1_ps(gain[i]));
    _mm256_storeu_ps(dst + 4 * i, _mm256_mul_ps(_mm256_loadu_ps(src + 4 * i), g));
  }
  for (; i < items; ++i) _mm_storeu_ps(dst + 4 * i, _mm_mul_ps(_mm_loadu_ps(src + 4 * i), _mm_set1_ps(gain[i])));
}

TSO_AVX2 void scaleItemsReversed(float* dst, const float* src, const float* gain, std::int64_t items) {
  std::int64_t i = 0;
  for (; i + 2 <= items; i += 2) {
    const __m256 g = _mm256_set_m128(_mm_set1_ps(gain[items - 2 - i]), _mm_set1_ps(gain[items - 1 - i]));
    _mm256_storeu_ps(dst + 4 * i, _mm256_mul_ps(_mm256_loadu_ps(src + 4 * i), g));
  }
  for (; i < items; ++i) {
    _mm_storeu_ps(dst + 4 * i, _mm_mul_ps(_mm_loadu_ps(src + 4 * i), _mm_set1_ps(gain[items - 1 - i])));
  }
}

TSO_AVX2 inline void accumulateItem(float* acc, const float* src, double gain) {
  const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(acc)),
                                    _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(src)), _mm256_set1_pd(gain)));
  _mm_storeu_ps(acc, _mm256_cvtpd_ps(sum));
}

TSO_AVX2 void accumulateScaled(float* acc, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) accumulateItem(acc + 4 * i, src + 4 * i, static_cast<double>(gain[i]));
}

TSO_AVX2 void accumulateComplement(float* acc, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) {
    accumulateItem(acc + 4 * i, src + 4 * i, 1.0 - static_cast<double>(gain[i]));
  }
}

// Butterflies of the pair FFT. An item is (real a, real b, imaginary a, imaginary b), widened to
// doubles; with w = g + i f, t = q x w takes q x (g, g, g, g) + swap(q) x (-f, -f, f, f), which is
// the scalar definition's q.re g - q.im f and q.re f + q.im g lane by lane.
TSO_AVX2 inline void butterfly(float* r, float* q, __m256d wReal, __m256d wImag) {
  const __m256d rv = _mm256_cvtps_pd(_mm_loadu_ps(r));
  const __m256d qv = _mm256_cvtps_pd(_mm_loadu_ps(q));
  const __m256d swapped = _mm256_permute2f128_pd(qv, qv, 1);
  const __m256d product = _mm256_add_pd(_mm256_mul_pd(qv, wReal), _mm256_mul_pd(swapped, wImag));
  _mm_storeu_ps(q, _mm256_cvtpd_ps(_mm256_sub_pd(rv, product)));
  _mm_storeu_ps(r, _mm256_cvtpd_ps(_mm256_add_pd(rv, product)));
}

// A pass whose twiddles are not tabled: rotated per butterfly group as the scalar loops do.
TSO_AVX2 void rotatingPass(float* data, std::int64_t n, std::int64_t m, double c, double s) {
  double g = 1.0, f = 0.0;
  for (std::int64_t j = 0; j < m; ++j) {
    const __m256d wReal = _mm256_set1_pd(g);
    const __m256d wImag = _mm256_set_pd(f, f, -f, -f);
    for (std::int64_t h = j; h + m < n; h += 2 * m) butterfly(data + 4 * h, data + 4 * (h + m), wReal, wImag);
    const double nextF = f * c + s * g;
    const double nextG = c * g - s * f;
    f = nextF;
    g = nextG;
  }
}

// The butterflies of one pass run group by group, j after j inside a group, so that neighbouring
// items and twiddles are read side by side; the set of butterflies is that of the scalar loops,
// whose order within a pass does not matter (each touches its own two items).
TSO_AVX2 void tabledPass(float* data, std::int64_t n, std::int64_t m, const double* twiddles) {
  const double* real = twiddles;
  const double* imaginary = twiddles + 4 * m;
  for (std::int64_t b = 0; b + m < n; b += 2 * m) {
    const std::int64_t count = std::min(m, n - m - b);
    float* r = data + 4 * b;
    float* q = r + 4 * m;
    for (std::int64_t j = 0; j < count; ++j) {
      butterfly(r + 4 * j, q + 4 * j, _mm256_load_pd(real + 4 * j), _mm256_load_pd(imaginary + 4 * j));
    }
  }
}

#define TSO_AVX512 __attribute__((target("avx512f")))
// GCC 12's 512-bit conversion intrinsics start from a self-initialised "undefined" vector, which
// its own warnings then flag wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Two butterflies per vector: the items j and j + 1 of a group and their twiddles, side by side.
TSO_AVX512 void tabledPass512(float* data, std::int64_t n, std::int64_t m, const double* twiddles) {
  const double* real = twiddles;
  const double* imaginary = twiddles + 4 * m;
  for (std::int64_t b = 0; b + m < n; b += 2 * m) {
    const std::int64_t count = std::min(m, n - m - b);
    float* r = data + 4 * b;
    float* q = r + 4 * m;
    std::int64_t j = 0;
    for (; j + 2 <= count; j += 2) {
      const __m512d rv = _mm512_cvtps_pd(_mm256_loadu_ps(r + 4 * j));
      const __m512d qv = _mm512_cvtps_pd(_mm256_loadu_ps(q + 4 * j));
      const __m512d swapped = _mm512_permutex_pd(qv, 0x4E);
      const __m512d product = _mm512_add_pd(_mm512_mul_pd(qv, _mm512_load_pd(real + 4 * j)),
                                            _mm512_mul_pd(swapped, _mm512_load_pd(imaginary + 4 * j)));
      _mm256_storeu_ps(q + 4 * j, _mm512_cvtpd_ps(_mm512_sub_pd(rv, product)));
      _mm256_storeu_ps(r + 4 * j, _mm512_cvtpd_ps(_mm512_add_pd(rv, product)));
    }
    for (; j < count; ++j) {
      const __m256d rv = _mm256_cvtps_pd(_mm_loadu_ps(r + 4 * j));
      const __m256d qv = _mm256_cvtps_pd(_mm_loadu_ps(q + 4 * j));
      const __m256d swapped = _mm256_permute2f128_pd(qv, qv, 1);
      const __m256d product = _mm256_add_pd(_mm256_mul_pd(qv, _mm256_load_pd(real + 4 * j)),
                                            _mm256_mul_pd(swapped, _mm256_load_pd(imaginary + 4 * j)));
      _mm_storeu_ps(q + 4 * j, _mm256_cvtpd_ps(_mm256_sub_pd(rv, product)));
      _mm_storeu_ps(r + 4 * j, _mm256_cvtpd_ps(_mm256_add_pd(rv, product)));
    }
  }
}

// The first pass (span 1, twiddle 1): the partners are neighbours, so two butterflies take four
// neighbouring items, split into their r and q halves and joined again after.
TSO_AVX512 void firstPass512(float* data, std::int64_t n, const double* twiddles) {
  const __m512d wReal = _mm512_broadcast_f64x4(_mm256_load_pd(twiddles));
  const __m512d wImag = _mm512_broadcast_f64x4(_mm256_load_pd(twiddles + 4));
  std::int64_t h = 0;
  for (; h + 3 < n; h += 4) {
    float* items = data + 4 * h;
    const __m512d low = _mm512_cvtps_pd(_mm256_loadu_ps(items));
    const __m512d high = _mm512_cvtps_pd(_mm256_loadu_ps(items + 8));
    const __m512d rv = _mm512_shuffle_f64x2(low, high, 0x44);
    const __m512d qv = _mm512_shuffle_f64x2(low, high, 0xEE);
    const __m512d swapped = _mm512_permutex_pd(qv, 0x4E);
    const __m512d product = _mm512_add_pd(_mm512_mul_pd(qv, wReal), _mm512_mul_pd(swapped, wImag));
    const __m256 rOut = _mm512_cvtpd_ps(_mm512_add_pd(rv, product));
    const __m256 qOut = _mm512_cvtpd_ps(_mm512_sub_pd(rv, product));
    _mm256_storeu_ps(items, _mm256_permute2f128_ps(rOut, qOut, 0x20));
    _mm256_storeu_ps(items + 8, _mm256_permute2f128_ps(rOut, qOut, 0x31));
  }
  const __m256d wReal4 = _mm256_load_pd(twiddles);
  const __m256d wImag4 = _mm256_load_pd(twiddles + 4);
  for (; h + 1 < n; h += 2) {
    float* r = data + 4 * h;
    float* q = r + 4;
    const __m256d rv = _mm256_cvtps_pd(_mm_loadu_ps(r));
    const __m256d qv = _mm256_cvtps_pd(_mm_loadu_ps(q));
    const __m256d swapped = _mm256_permute2f128_pd(qv, qv, 1);
    const __m256d product = _mm256_add_pd(_mm256_mul_pd(qv, wReal4), _mm256_mul_pd(swapped, wImag4));
    _mm_storeu_ps(q, _mm256_cvtpd_ps(_mm256_sub_pd(rv, product)));
    _mm_storeu_ps(r, _mm256_cvtpd_ps(_mm256_add_pd(rv, product)));
  }
}

#pragma GCC diagnostic pop

// The first pass of a frame straight from its source, in floats: its twiddle is 1 (g = 1, f = 0),
// so q x 1 and swap(q) x (-0, -0, +0, +0) are exact in either precision, their sum is exact, and r
// plus or minus that sum rounded once to a float is what the double sum rounded to a float gives
// (a double holds more than twice a float's digits). NaNs travel as the double path carries them:
// each operation keeps its first NaN operand. Two butterflies take the items of four neighbouring
// source items (the bit-reversed order puts k, k + n / 4, k + n / 2 and k + 3n / 4 side by side).
TSO_AVX2 inline __m128 frameSource(const PairFrameIo& io, std::int32_t i) {
  return _mm_loadu_ps((i < io.split ? io.early : io.late) + 4 * static_cast<std::int64_t>(i));
}

TSO_AVX2 inline void gatheredButterfly(float* data, std::int64_t k, const PairFrameIo& io) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 wImag = _mm256_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.0f);
  const __m256 firstTwo = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0));
  __m256 items = _mm256_set_m128(frameSource(io, io.order[k + 1]), frameSource(io, io.order[k]));
  // Items in the pair layout: floats 1 and 2 of a bin swapped, or a sample's imaginary parts +0.
  items = io.inverse ? _mm256_permute_ps(items, _MM_SHUFFLE(3, 1, 2, 0)) : _mm256_and_ps(items, firstTwo);
  const __m256 r = _mm256_permute2f128_ps(items, items, 0x00);
  const __m256 q = _mm256_permute2f128_ps(items, items, 0x11);
  const __m256 swapped = _mm256_permute_ps(q, _MM_SHUFFLE(1, 0, 3, 2));
  const __m256 product = _mm256_add_ps(_mm256_mul_ps(q, one), _mm256_mul_ps(swapped, wImag));
  _mm256_storeu_ps(data + 4 * k, _mm256_blend_ps(_mm256_add_ps(r, product), _mm256_sub_ps(r, product), 0xF0));
}

TSO_AVX2 void firstPassGathered(float* data, std::int64_t n, const PairFrameIo& io) {
  const std::int64_t quarter = n / 4;
  for (std::int64_t j = 0; j < quarter; j += 2) {
    for (std::int64_t k = j; k < n; k += quarter) gatheredButterfly(data, k, io);
  }
}

// The last pass of a frame (span n / 2, one group) with the finish of PairFrameIo applied to each
// result after its rounding: a bin's floats 1 and 2 swapped (a permutation, taken on the doubles),
// or (f0 / n, f1 / n, 0, 0), where dividing by the power of two n and multiplying by 1 / n give the
// same float.
TSO_AVX2 void lastPassFinished(float* data, std::int64_t n, const double* twiddles, bool inverse) {
  const std::int64_t m = n / 2;
  const double* real = twiddles;
  const double* imaginary = twiddles + 4 * m;
  const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(n));
  const __m128 firstTwo = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  float* r = data;
  float* q = data + 4 * m;
  for (std::int64_t j = 0; j < m; ++j) {
    const __m256d rv = _mm256_cvtps_pd(_mm_loadu_ps(r + 4 * j));
    const __m256d qv = _mm256_cvtps_pd(_mm_loadu_ps(q + 4 * j));
    const __m256d swapped = _mm256_permute2f128_pd(qv, qv, 1);
    const __m256d product = _mm256_add_pd(_mm256_mul_pd(qv, _mm256_load_pd(real + 4 * j)),
                                          _mm256_mul_pd(swapped, _mm256_load_pd(imaginary + 4 * j)));
    __m256d sum = _mm256_add_pd(rv, product);
    __m256d difference = _mm256_sub_pd(rv, product);
    if (inverse) {
      _mm_storeu_ps(q + 4 * j, _mm_and_ps(_mm_mul_ps(_mm256_cvtpd_ps(difference), scale), firstTwo));
      _mm_storeu_ps(r + 4 * j, _mm_and_ps(_mm_mul_ps(_mm256_cvtpd_ps(sum), scale), firstTwo));
    } else {
      sum = _mm256_permute4x64_pd(sum, _MM_SHUFFLE(3, 1, 2, 0));
      difference = _mm256_permute4x64_pd(difference, _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_ps(q + 4 * j, _mm256_cvtpd_ps(difference));
      _mm_storeu_ps(r + 4 * j, _mm256_cvtpd_ps(sum));
    }
  }
}

TSO_AVX2 void middlePass(float* data, std::int64_t n, std::int32_t t, const double* cosines, const double* sines,
                         const double* tabled, bool wide) {
  const std::int64_t m = std::int64_t{1} << t;
  if (tabled == nullptr) {
    rotatingPass(data, n, m, cosines[t], sines[t]);
  } else if (wide && t == 0) {
    firstPass512(data, n, tabled);
  } else if (wide) {
    tabledPass512(data, n, m, tabled);
  } else {
    tabledPass(data, n, m, tabled);
  }
}

TSO_AVX2 void fftPasses(float* data, std::int32_t complexCount, std::int32_t passCount, const double* cosines,
                        const double* sines, const double* const* twiddles, const PairFrameIo* io) {
  const std::int64_t n = complexCount / 2;
  const bool wide = avx512Usable();
  auto tabledAt = [&](std::int32_t t) { return twiddles != nullptr ? twiddles[t] : nullptr; };
  // A frame of a power of two of at least 8 items whose last pass is tabled takes its gather into
  // the first pass and its finish into the last.
  const bool joined = io != nullptr && n >= 8 && (n & (n - 1)) == 0 && passCount >= 3 && passCount < 63 &&
                      (std::int64_t{1} << passCount) == n && tabledAt(passCount - 1) != nullptr;
  if (!joined) {
    if (io != nullptr) gatherPairFrame(data, static_cast<std::int32_t>(n), *io);
    for (std::int32_t t = 0; t < passCount; ++t) middlePass(data, n, t, cosines, sines, tabledAt(t), wide);
    if (io != nullptr) finishPairFrame(data, static_cast<std::int32_t>(n), io->inverse);
    return;
  }
  firstPassGathered(data, n, *io);
  for (std::int32_t t = 1; t + 1 < passCount; ++t) middlePass(data, n, t, cosines, sines, tabledAt(t), wide);
  lastPassFinished(data, n, tabledAt(passCount - 1), io->inverse);
}

TSO_AVX2 inline __m256d smoothVector(__m256d x) {
  return _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_mul_pd(_mm256_set1_pd(2.0), x)), _mm256_mul_pd(x, x));
}

TSO_AVX2 inline __m256d clampUnitVector(__m256d x) {
  return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), x));
}

TSO_AVX2 void eqCurve(double* out, std::int32_t bins, const double* params) {
  const steps::EqCurveParams p = steps::eqCurveParams(params);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d bandSpan = _mm256_set1_pd(p.outerWidth - p.innerWidth);
  const __m256d lowSpan = _mm256_set1_pd(p.lowEnd - p.lowStart);
  const __m256d highSpan = _mm256_set1_pd(p.highEnd - p.highStart);
  const __m256d level = _mm256_set1_pd(p.bandLevel);
  std::int32_t i = 0;
  for (; i + 4 <= bins; i += 4) {
    const __m256d f = _mm256_mul_pd(_mm256_set_pd(i + 3, i + 2, i + 1, i), _mm256_set1_pd(p.binSpacing));
    const __m256d distance = _mm256_and_pd(_mm256_sub_pd(_mm256_set1_pd(p.bandFrequency), f), absMaskD());
    const __m256d band =
        smoothVector(clampUnitVector(_mm256_div_pd(_mm256_sub_pd(distance, _mm256_set1_pd(p.innerWidth)), bandSpan)));
    const __m256d low = _mm256_sub_pd(
        one, smoothVector(clampUnitVector(_mm256_div_pd(_mm256_sub_pd(f, _mm256_set1_pd(p.lowStart)), lowSpan))));
    const __m256d high =
        smoothVector(clampUnitVector(_mm256_div_pd(_mm256_sub_pd(f, _mm256_set1_pd(p.highStart)), highSpan)));
    const __m256d shelf = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(one, low), high), _mm256_set1_pd(p.midGain)),
                      _mm256_mul_pd(low, _mm256_set1_pd(p.lowGain))),
        _mm256_mul_pd(high, _mm256_set1_pd(p.highGain)));
    const __m256d shape = p.bandLevel < 0.0 ? _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, band), level), one)
                                            : _mm256_sub_pd(one, _mm256_mul_pd(level, band));
    _mm256_storeu_pd(out + i, _mm256_mul_pd(shelf, shape));
  }
  for (; i < bins; ++i) out[i] = steps::eqCurveAt(p, i * p.binSpacing);
}

TSO_AVX2 void rampStereo(float* data, std::int64_t items, double gainA, double gainB, double stepA, double stepB,
                         float* out) {
  __m256d gains = _mm256_set_pd(gainB, gainA, gainB, gainA);
  const __m256d steps = _mm256_set_pd(stepB, stepA, stepB, stepA);
  __m128 peak = _mm_setzero_ps();
  __m128 nan = _mm_setzero_ps();
  for (std::int64_t i = 0; i < items; ++i) {
    float* item = data + 4 * i;
    const __m128 scaled = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(item)), gains));
    _mm_storeu_ps(item, scaled);
    peak = _mm_max_ps(scaled, peak);
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(scaled, scaled));
    gains = _mm256_add_pd(gains, steps);
  }
  alignas(16) float peaks[4];
  _mm_store_ps(peaks, peak);
  const int nans = _mm_movemask_ps(nan);
  const float quietNan = std::numeric_limits<float>::quiet_NaN();
  out[0] = (nans & 1) != 0 ? quietNan : peaks[0];
  out[1] = (nans & 2) != 0 ? quietNan : peaks[1];
}

TSO_AVX2 void measureLevels(float* samples, std::int64_t n, double* peaks, std::int64_t* nanCount,
                            std::int64_t* infCount) {
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  __m256 peak = _mm256_setzero_ps();
  steps::LevelState state;
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 magnitude = _mm256_and_ps(_mm256_loadu_ps(samples + i), absMask());
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, infinity, _CMP_LT_OQ)) == 0xFF) {
      peak = _mm256_max_ps(magnitude, peak);
    } else {
      for (std::int64_t k = i; k < i + 8; ++k) {
        steps::measureSample(samples[k], static_cast<int>(k & 1), state, *nanCount, *infCount);
      }
    }
  }
  for (; i < n; ++i) steps::measureSample(samples[i], static_cast<int>(i & 1), state, *nanCount, *infCount);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, peak);
  for (int lane = 0; lane < 8; ++lane) {
    if (lanes[lane] > state.peak[lane & 1]) state.peak[lane & 1] = lanes[lane];
  }
  for (int side = 0; side < 2; ++side) {
    peaks[side] = state.sawNan[side] ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(state.peak[side]);
  }
}

TSO_AVX2 double scaleAndClip(float* samples, std::int64_t n, double gain) {
  const __m256d g = _mm256_set1_pd(gain);
  const __m256d one = _mm256_set1_pd(1.0), minusOne = _mm256_set1_pd(-1.0);
  __m256d peak = _mm256_setzero_pd();
  __m256d nan = _mm256_setzero_pd();
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d product = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(samples + i)), g);
    peak = _mm256_max_pd(_mm256_and_pd(product, absMaskD()), peak);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(product, product, _CMP_UNORD_Q));
    _mm_storeu_ps(samples + i, _mm256_cvtpd_ps(_mm256_max_pd(_mm256_min_pd(product, one), minusOne)));
  }
  alignas(32) double peaks[4];
  _mm256_store_pd(peaks, peak);
  double result = 0.0;
  for (double lane : peaks) result = lane > result ? lane : result;
  bool sawNan = _mm256_movemask_pd(nan) != 0;
  for (; i < n; ++i) {
    const double product = static_cast<double>(samples[i]) * gain;
    if (std::isnan(product)) sawNan = true;
    const double magnitude = std::fabs(product);
    if (magnitude > result) result = magnitude;
    samples[i] = steps::clipProduct(product);
  }
  return sawNan ? std::numeric_limits<double>::quiet_NaN() : result;
}

const KernelTable kAvx2{
    addInto,
    peakMagnitude,
    copyFloats,
    shared_kernels::zeroFloats,
    scaleItems,
    scaleItemsReversed,
    scaleItems,
    accumulateScaled,
    accumulateComplement,
    shared_kernels::framesToStereo,
    fftPasses,
    eqCurve,
    rampStereo,
    measureLevels,
    scaleAndClip,
    "avx2",
};

}  // namespace

const KernelTable& avx2Kernels() { return kAvx2; }

}  // namespace tessaro::audio_engine::synth
