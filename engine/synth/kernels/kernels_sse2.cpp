// The SSE2 kernel set: x86-64's baseline, four floats or two doubles per vector.
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/synth/kernels/kernel_steps.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/kernels/kernels_shared.h"

namespace tessaro::audio_engine::synth {
namespace shared_kernels {

// A zero or negative count writes nothing. Without the guard a negative n would turn into a huge
// std::size_t length.
void zeroFloats(float* dst, std::int64_t n) {
  if (n > 0) std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
}

// Keeps the first two floats of each four-float frame and drops the other two.
void framesToStereo(float* dst, const float* src, std::int64_t frames) {
  std::int64_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    // movelh joins the low halves of two loaded frames, so floats 0, 1, 4 and 5 of the pair become
    // four packed outputs. With 3 frames this loop does frames 0 and 1, and the scalar loop does
    // frame 2.
    _mm_storeu_ps(dst + 2 * i, _mm_movelh_ps(_mm_loadu_ps(src + 4 * i), _mm_loadu_ps(src + 4 * i + 4)));
  }
  for (; i < frames; ++i) {
    dst[2 * i] = src[4 * i];
    dst[2 * i + 1] = src[4 * i + 1];
  }
}

}  // namespace shared_kernels

namespace {

namespace steps = kernel_steps;

// Clearing the sign bit yields the magnitude. A NaN stays NaN under the mask, so comparisons still
// have to deal with it.
const __m128 kAbsMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
const __m128d kAbsMaskD = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));

void addInto(float* a, const float* b, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    _mm_storeu_ps(a + i + 4, _mm_add_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  // Takes what the eight-wide loop leaves over: for n = 11, indices 8 to 10.
  for (; i < n; ++i) a[i] += b[i];
}

// Keeps four running maxima, folds them into one, then finishes the leftover samples singly. NaN
// samples are ignored, an infinity is reported as infinity, and an empty range gives 0.
float peakMagnitude(const float* x, std::int64_t n) {
  __m128 peak = _mm_setzero_ps();
  std::int64_t i = 0;
  // max(value, peak) keeps the peak when the value is NaN.
  for (; i + 4 <= n; i += 4) peak = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), kAbsMask), peak);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak);
  float result = 0.0f;
  for (float lane : lanes) result = lane > result ? lane : result;
  for (; i < n; ++i) {
    const float magnitude = std::fabs(x[i]);
    if (magnitude > result) result = magnitude;
  }
  return result;
}

// memmove rather than memcpy allows the two ranges to overlap.
void copyFloats(float* dst, const float* src, std::int64_t n) {
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

// An item is four consecutive floats that share one gain, so src and dst span 4 * items floats
// while gain spans only items.
void scaleItems(float* dst, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) {
    _mm_storeu_ps(dst + 4 * i, _mm_mul_ps(_mm_loadu_ps(src + 4 * i), _mm_set1_ps(gain[i])));
  }
}

void scaleItemsReversed(float* dst, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) {
    // Only the gains run backwards; the items keep their order. With 3 items, the gains used are
    // gain[2], gain[1], gain[0].
    _mm_storeu_ps(dst + 4 * i, _mm_mul_ps(_mm_loadu_ps(src + 4 * i), _mm_set1_ps(gain[items - 1 - i])));
  }
}

// Adds src times gain to one four-float item. The work is done in double and narrowed to float
// only after the addition. The conversion to double reads just the low two lanes, so movehl first
// brings the upper two down for the second half.
inline void accumulateItem(float* acc, const float* src, double gain) {
  const __m128 s = _mm_loadu_ps(src);
  const __m128 a = _mm_loadu_ps(acc);
  const __m128d g = _mm_set1_pd(gain);
  const __m128d low = _mm_add_pd(_mm_cvtps_pd(a), _mm_mul_pd(_mm_cvtps_pd(s), g));
  const __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), g));
  _mm_storeu_ps(acc, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
}

void accumulateScaled(float* acc, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) accumulateItem(acc + 4 * i, src + 4 * i, static_cast<double>(gain[i]));
}

void accumulateComplement(float* acc, const float* src, const float* gain, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) {
    // The gain is widened before the subtraction, so the complement is not rounded to float.
    accumulateItem(acc + 4 * i, src + 4 * i, 1.0 - static_cast<double>(gain[i]));
  }
}

// Computes x * x * (3 - 2x), which eases from 0 to 1 with a flat slope at both ends; 0.25 gives
// 0.0625 * 2.5 = 0.15625. Callers clamp x to 0..1 first, since the curve turns back outside that
// range.
inline __m128d smoothVector(__m128d x) {
  return _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(3.0), _mm_mul_pd(_mm_set1_pd(2.0), x)), _mm_mul_pd(x, x));
}

// x is the second operand of both max and min, and SSE returns the second operand when either is
// NaN. A NaN therefore passes through instead of becoming 0 or 1.
inline __m128d clampUnitVector(__m128d x) {
  return _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_setzero_pd(), x));
}

void eqCurve(double* out, std::int32_t bins, const double* params) {
  const steps::EqCurveParams p = steps::eqCurveParams(params);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d bandSpan = _mm_set1_pd(p.outerWidth - p.innerWidth);
  const __m128d lowSpan = _mm_set1_pd(p.lowEnd - p.lowStart);
  const __m128d highSpan = _mm_set1_pd(p.highEnd - p.highStart);
  const __m128d level = _mm_set1_pd(p.bandLevel);
  std::int32_t i = 0;
  for (; i + 2 <= bins; i += 2) {
    // _mm_set_pd takes the high lane first, so lane 0 holds bin i and lane 1 holds bin i + 1,
    // matching the store order.
    const __m128d f = _mm_mul_pd(_mm_set_pd(i + 1, i), _mm_set1_pd(p.binSpacing));
    const __m128d distance = _mm_and_pd(_mm_sub_pd(_mm_set1_pd(p.bandFrequency), f), kAbsMaskD);
    // With outerWidth above innerWidth, band is 0 within innerWidth of the band frequency and
    // rises to 1 at outerWidth and beyond.
    const __m128d band = smoothVector(clampUnitVector(_mm_div_pd(_mm_sub_pd(distance, _mm_set1_pd(p.innerWidth)), bandSpan)));
    const __m128d low = _mm_sub_pd(one, smoothVector(clampUnitVector(_mm_div_pd(_mm_sub_pd(f, _mm_set1_pd(p.lowStart)), lowSpan))));
    const __m128d high = smoothVector(clampUnitVector(_mm_div_pd(_mm_sub_pd(f, _mm_set1_pd(p.highStart)), highSpan)));
    // The low, middle and high weights add up to one, so equal gains for all three give a flat
    // shelf.
    const __m128d shelf = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_sub_pd(one, low), high), _mm_set1_pd(p.midGain)),
                                                _mm_mul_pd(low, _mm_set1_pd(p.lowGain))),
                                     _mm_mul_pd(high, _mm_set1_pd(p.highGain)));
    // A negative level cuts near the band frequency: -0.5 gives 0.5 at the centre and 1 far away.
    // Otherwise the surroundings are cut instead: 0.5 gives 1 at the centre and 0.5 far away.
    const __m128d shape = p.bandLevel < 0.0 ? _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, band), level), one)
                                            : _mm_sub_pd(one, _mm_mul_pd(level, band));
    _mm_storeu_pd(out + i, _mm_mul_pd(shelf, shape));
  }
  for (; i < bins; ++i) out[i] = steps::eqCurveAt(p, i * p.binSpacing);
}

// Scales the items in place, gainA on floats 0 and 2 and gainB on floats 1 and 3. The steps are
// added after each item, so the first item gets the starting gains unchanged.
void rampStereo(float* data, std::int64_t items, double gainA, double gainB, double stepA, double stepB, float* out) {
  __m128d gains = _mm_set_pd(gainB, gainA);
  const __m128d steps = _mm_set_pd(stepB, stepA);
  __m128 peak = _mm_setzero_ps();
  __m128 nan = _mm_setzero_ps();
  for (std::int64_t i = 0; i < items; ++i) {
    float* item = data + 4 * i;
    const __m128 x = _mm_loadu_ps(item);
    const __m128 scaled = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), gains)),
                                        _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), gains)));
    _mm_storeu_ps(item, scaled);
    peak = _mm_max_ps(scaled, peak);
    // The max above drops NaN lanes, so they are recorded here; once a lane's bits are set, the OR
    // keeps them set to the end.
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(scaled, scaled));
    gains = _mm_add_pd(gains, steps);
  }
  alignas(16) float peaks[4];
  _mm_store_ps(peaks, peak);
  const int nans = _mm_movemask_ps(nan);
  const float quietNan = std::numeric_limits<float>::quiet_NaN();
  // Lanes 2 and 3 are floats 2 and 3 of the items, which do not take part.
  out[0] = (nans & 1) != 0 ? quietNan : peaks[0];
  out[1] = (nans & 2) != 0 ? quietNan : peaks[1];
}

// Even indices belong to side 0 and odd ones to side 1. Groups of four finite samples take the
// vector path; the rest go through measureSample one at a time, and both results are merged at the
// end.
void measureLevels(float* samples, std::int64_t n, double* peaks, std::int64_t* nanCount, std::int64_t* infCount) {
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 peak = _mm_setzero_ps();
  steps::LevelState state;
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(samples + i), kAbsMask);
    // The comparison is false for infinity and for NaN alike, so a single such sample sends its
    // whole group down the scalar path.
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, infinity)) == 0xF) {
      peak = _mm_max_ps(magnitude, peak);
    } else {
      for (std::int64_t k = i; k < i + 4; ++k) steps::measureSample(samples[k], static_cast<int>(k & 1), state, *nanCount, *infCount);
    }
  }
  for (; i < n; ++i) steps::measureSample(samples[i], static_cast<int>(i & 1), state, *nanCount, *infCount);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak);
  for (int lane = 0; lane < 4; ++lane) {
    // Vector groups start at multiples of four, so lanes 0 and 2 are side 0 and lanes 1 and 3 are
    // side 1.
    if (lanes[lane] > state.peak[lane & 1]) state.peak[lane & 1] = lanes[lane];
  }
  for (int side = 0; side < 2; ++side) {
    peaks[side] = state.sawNan[side] ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(state.peak[side]);
  }
}

// Returns the peak magnitude before clipping, while the stored samples are clipped: 0.8 with gain
// 2 returns 1.6 and stores 1.
double scaleAndClip(float* samples, std::int64_t n, double gain) {
  const __m128d g = _mm_set1_pd(gain);
  const __m128d one = _mm_set1_pd(1.0), minusOne = _mm_set1_pd(-1.0);
  __m128d peak = _mm_setzero_pd();
  __m128d nan = _mm_setzero_pd();
  std::int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    // Loads exactly eight bytes, the two floats of this step, so nothing past the end is read.
    const __m128d product = _mm_mul_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(samples + i)))), g);
    peak = _mm_max_pd(_mm_and_pd(product, kAbsMaskD), peak);
    nan = _mm_or_pd(nan, _mm_cmpunord_pd(product, product));
    // With product as the first operand, a NaN makes min return 1, so it is stored as 1; the nan
    // mask still makes the function return NaN.
    const __m128 clipped = _mm_cvtpd_ps(_mm_max_pd(_mm_min_pd(product, one), minusOne));
    _mm_store_sd(reinterpret_cast<double*>(samples + i), _mm_castps_pd(clipped));
  }
  alignas(16) double peaks[2];
  _mm_store_pd(peaks, peak);
  double result = peaks[0] > peaks[1] ? peaks[0] : peaks[1];
  bool sawNan = _mm_movemask_pd(nan) != 0;
  for (; i < n; ++i) {
    const double product = static_cast<double>(samples[i]) * gain;
    if (std::isnan(product)) sawNan = true;
    const double magnitude = std::fabs(product);
    if (magnitude > result) result = magnitude;
    samples[i] = steps::clipProduct(product);
  }
  return sawNan ? std::numeric_limits<double>::quiet_NaN() : result;
}

// Entries are matched by position. Several kernels have the same signature, so swapping two of
// them would still compile. scaleItems fills two slots, and the null entry means this set has no
// kernel there.
const KernelTable kSse2{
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
    nullptr,
    eqCurve,
    rampStereo,
    measureLevels,
    scaleAndClip,
    "sse2",
};

}  // namespace

const KernelTable& sse2Kernels() { return kSse2; }

}  // namespace tessaro::audio_engine::synth
