#include "engine/synth/kernels/fft_pairs.h"

#include <emmintrin.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <numbers>

#include "engine/core/math/js_math.h"

namespace tessaro::audio_engine::synth {

namespace jsmath = core::jsmath;

namespace {

constexpr int kMaxStages = 64;
constexpr int kTableStages = 14;

// A pass's cosine and sign x sine, for both signs, worked out once.
struct PassAngles {
  double cosines[kMaxStages];
  double sines[kMaxStages];
};

const PassAngles& passAngles(int sign) {
  static const std::array<PassAngles, 2> angles = [] {
    std::array<PassAngles, 2> made{};
    for (int s = 0; s < 2; ++s) {
      const double factor = s == 0 ? -1.0 : 1.0;
      for (int t = 0; t < kMaxStages; ++t) {
        const double angle = std::numbers::pi / std::ldexp(1.0, t);
        made[static_cast<std::size_t>(s)].cosines[t] = jsmath::cos(angle);
        made[static_cast<std::size_t>(s)].sines[t] = factor * jsmath::sin(angle);
      }
    }
    return made;
  }();
  return angles[sign < 0 ? 0 : 1];
}

// Tables are made under the mutex on first use and read through the atomics afterwards; they live
// as long as the process.
std::atomic<const double*> tables[2][kTableStages];
std::mutex tableMutex;

const double* makeTable(int stage, int sign) {
  const PassAngles& angles = passAngles(sign);
  const std::size_t m = std::size_t{1} << stage;
  auto* values = static_cast<double*>(std::aligned_alloc(64, m * 8 * sizeof(double)));
  if (values == nullptr) throw std::bad_alloc();
  const double c = angles.cosines[stage], s = angles.sines[stage];
  double g = 1.0, f = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    double* real = values + 4 * j;
    double* imaginary = values + 4 * m + 4 * j;
    real[0] = real[1] = real[2] = real[3] = g;
    imaginary[0] = imaginary[1] = -f;
    imaginary[2] = imaginary[3] = f;
    const double nextF = f * c + s * g;
    const double nextG = c * g - s * f;
    f = nextF;
    g = nextG;
  }
  return values;
}

}  // namespace

const double* pairTwiddles(int stage, int sign) {
  if (stage < 0 || stage >= kTableStages) return nullptr;
  std::atomic<const double*>& slot = tables[sign < 0 ? 0 : 1][stage];
  if (const double* table = slot.load(std::memory_order_acquire)) return table;
  std::lock_guard lock(tableMutex);
  if (const double* table = slot.load(std::memory_order_relaxed)) return table;
  const double* made = makeTable(stage, sign);
  slot.store(made, std::memory_order_release);
  return made;
}

namespace {

// The scalar loops of every pass, or the table's entry where it has one.
void runPasses(float* data, std::int32_t n, int sign, const KernelTable& table, const PairFrameIo* io) {
  const double log2n = std::round(std::log2(static_cast<double>(n)));
  const int stages = std::isfinite(log2n) ? static_cast<int>(std::min(log2n, 64.0)) : 0;
  const PassAngles& angles = passAngles(sign);
  const double* twiddles[kMaxStages];
  for (int t = 0; t < stages; ++t) twiddles[t] = pairTwiddles(t, sign);
  if (const auto passes = table.fftPasses; passes != nullptr) {
    passes(data, 2 * n, stages, angles.cosines, angles.sines, twiddles, io);
    return;
  }
  if (io != nullptr) gatherPairFrame(data, n, *io);
  for (int t = 0; t < stages; ++t) {
    const std::int64_t m = std::int64_t{1} << t;
    const double c = angles.cosines[t], s = angles.sines[t];
    const double* w = twiddles[t];
    double g = 1.0, f = 0.0;
    for (std::int64_t j = 0; j < m; ++j) {
      if (w != nullptr) {
        g = w[4 * j];
        f = w[4 * m + 4 * j + 2];
      }
      for (std::int64_t h = j; h + m < n; h += 2 * m) {
        float* r = data + 4 * h;
        float* q = data + 4 * (h + m);
        for (int side = 0; side < 2; ++side) {
          const double qReal = q[side], qImag = q[side + 2];
          const double rReal = r[side], rImag = r[side + 2];
          const double tReal = qReal * g - qImag * f;
          const double tImag = qReal * f + qImag * g;
          q[side] = static_cast<float>(rReal - tReal);
          q[side + 2] = static_cast<float>(rImag - tImag);
          r[side] = static_cast<float>(rReal + tReal);
          r[side + 2] = static_cast<float>(rImag + tImag);
        }
      }
      const double nextF = f * c + s * g;
      const double nextG = c * g - s * f;
      f = nextF;
      g = nextG;
    }
  }
  if (io != nullptr) finishPairFrame(data, n, io->inverse);
}

// (a, b, c, d) -> (a, c, b, d): a bin's {left re, left im, right re, right im} to or from the pair
// transform's {left re, right re, left im, right im}.
inline __m128 swapMiddle(__m128 item) { return _mm_shuffle_ps(item, item, _MM_SHUFFLE(3, 1, 2, 0)); }

// Calls fn(k) for every item k < n. With n a multiple of 4 the items go in the order k = j + t n / 4
// (t = 0 to 3 for each j): in the bit-reversed order of a power of two those four items take four
// neighbouring items of natural order, so that gathering reads each cache line once.
template <typename F>
void forEachItemInQuarters(std::int32_t n, F&& fn) {
  if (n % 4 != 0) {
    for (std::int32_t k = 0; k < n; ++k) fn(k);
    return;
  }
  const std::int32_t quarter = n / 4;
  for (std::int32_t j = 0; j < quarter; ++j) {
    fn(j);
    fn(j + quarter);
    fn(j + 2 * quarter);
    fn(j + 3 * quarter);
  }
}

}  // namespace

void fftPairs(float* data, std::int32_t n, int sign, const KernelTable& table) {
  if (n <= 1) return;
  runPasses(data, n, sign, table, nullptr);
}

void fftPairFrame(float* data, std::int32_t n, const PairFrameIo& io, const KernelTable& table) {
  if (n <= 0) return;
  if (n == 1) {
    gatherPairFrame(data, n, io);
    finishPairFrame(data, n, io.inverse);
    return;
  }
  runPasses(data, n, io.inverse ? 1 : -1, table, &io);
}

void gatherPairFrame(float* data, std::int32_t n, const PairFrameIo& io) {
  const __m128 firstTwo = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  forEachItemInQuarters(n, [&](std::int32_t k) {
    const std::int32_t i = io.order[k];
    const __m128 item = _mm_loadu_ps((i < io.split ? io.early : io.late) + 4 * static_cast<std::int64_t>(i));
    _mm_storeu_ps(data + 4 * static_cast<std::int64_t>(k), io.inverse ? swapMiddle(item) : _mm_and_ps(item, firstTwo));
  });
}

void finishPairFrame(float* data, std::int32_t n, bool inverse) {
  const __m128 scale = _mm_set1_ps(static_cast<float>(n));
  const __m128 firstTwo = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  for (std::int32_t i = 0; i < n; ++i) {
    float* item = data + 4 * static_cast<std::int64_t>(i);
    const __m128 value = _mm_loadu_ps(item);
    // The quotients as the scalar division gives them.
    _mm_storeu_ps(item, inverse ? _mm_and_ps(_mm_div_ps(value, scale), firstTwo) : swapMiddle(value));
  }
}

}  // namespace tessaro::audio_engine::synth
