/*
 * Transforms two real channels to and from one full spectrum of n bins, four floats each, running
 * FFTW once per channel. A process-wide table keeps a forward and an inverse plan for each size,
 * while each thread keeps work buffers for one size, which the overloads without a context use.
 * The forward pass fills the upper half of the spectrum by mirroring the lower; the inverse
 * averages the two halves and divides by n, so a round trip gives the input back up to rounding.
 */
#include "engine/synth/kernels/fast_real_fft.h"

#include <emmintrin.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::synth {
namespace {

// Accepts positive multiples of 32 whose only prime factors are 2, 3 and 5: 96 divides down to 1
// and passes, 224 leaves 7 and fails, and 48 fails the first test.
bool hasSetup(std::int32_t n) {
  if (n <= 0 || n % 32 != 0) return false;
  for (std::int32_t factor : {2, 3, 5}) {
    while (n % factor == 0) n /= factor;
  }
  return n == 1;
}

struct SetupTable {
  std::mutex mutex;
  std::map<std::int32_t, std::unique_ptr<FastFftSetup>> setups;
};

// Never destroyed: threads may still transform while the process exits.
SetupTable& setupTable() {
  static SetupTable* table = new SetupTable;
  return *table;
}

}  // namespace

// The reference stays valid for the life of the process: entries are never erased, and each setup
// lies on the heap, so adding sizes does not move it. The lock is held while planning, because
// FFTW's planner is not thread-safe; a size's first call can therefore hold up other threads.
const FastFftSetup& fastFftSetup(std::int32_t n) {
  if (!hasSetup(n)) throw std::invalid_argument("fast EQ FFT: no PFFFT setup for size " + std::to_string(n));
  SetupTable& table = setupTable();
  std::lock_guard lock(table.mutex);
  auto& slot = table.setups[n];
  if (!slot) {
    // The plans only see buffers of the kind they will run on: fftwf_malloc'ed, out of place.
    auto* real = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* complex = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    if (real == nullptr || complex == nullptr) {
      fftwf_free(real);
      fftwf_free(complex);
      throw std::bad_alloc();
    }
    auto setup = std::make_unique<FastFftSetup>();
    // If planning throws, the slot stays null, so the next call for this size tries again.
    try {
      setup->size = n;
      setup->forward = fftw::Plan::realForward(n, real, complex);
      setup->inverse = fftw::Plan::realInverse(n, complex, real);
    } catch (...) {
      fftwf_free(real);
      fftwf_free(complex);
      throw;
    }
    // The buffers were needed for planning only: the transforms pass their own buffers to the
    // plans, which FFTW allows when alignment and placement match.
    fftwf_free(real);
    fftwf_free(complex);
    slot = std::move(setup);
  }
  return *slot;
}

// The setup is looked up first, so an unsupported size throws before any buffer is allocated.
FastFftContext::FastFftContext(std::int32_t n) : setup(&fastFftSetup(n)) {
  bool allocated = true;
  for (int channel = 0; channel < 2; ++channel) {
    real[channel] = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    complex[channel] = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    allocated = allocated && real[channel] != nullptr && complex[channel] != nullptr;
  }
  // The destructor does not run when a constructor throws, so the buffers that were obtained are
  // freed here.
  if (!allocated) {
    for (int channel = 0; channel < 2; ++channel) {
      fftwf_free(real[channel]);
      fftwf_free(complex[channel]);
    }
    throw std::bad_alloc();
  }
  size = n;
}

FastFftContext::~FastFftContext() {
  for (int channel = 0; channel < 2; ++channel) {
    fftwf_free(real[channel]);
    fftwf_free(complex[channel]);
  }
}

// Leaves the other context with null buffers, so that no buffer is freed twice.
FastFftContext::FastFftContext(FastFftContext&& other) noexcept
    : size(std::exchange(other.size, 0)), setup(std::exchange(other.setup, nullptr)) {
  for (int channel = 0; channel < 2; ++channel) {
    real[channel] = std::exchange(other.real[channel], nullptr);
    complex[channel] = std::exchange(other.complex[channel], nullptr);
  }
}

FastFftContext& FastFftContext::operator=(FastFftContext&& other) noexcept {
  if (this != &other) {
    // Takes over this context's buffers and frees them at the end of the block.
    FastFftContext old(std::move(*this));
    size = std::exchange(other.size, 0);
    setup = std::exchange(other.setup, nullptr);
    for (int channel = 0; channel < 2; ++channel) {
      real[channel] = std::exchange(other.real[channel], nullptr);
      complex[channel] = std::exchange(other.complex[channel], nullptr);
    }
  }
  return *this;
}

// A call with another size on the same thread replaces the buffers behind a reference returned
// earlier, and alternating between sizes allocates every time.
FastFftContext& fastFftContext(std::int32_t n) {
  thread_local FastFftContext context;
  if (context.size != n) {
    // Frees the old buffers before the new ones are allocated, so both sizes are not held at once.
    context = FastFftContext();
    context = FastFftContext(n);
  }
  return context;
}

void fastRealForward(std::int32_t n, const float* left, const float* right, float* spectrum) {
  fastRealForward(fastFftContext(n), left, right, spectrum);
}

void fastRealInverse(std::int32_t n, const float* spectrum, float* frames) {
  fastRealInverse(fastFftContext(n), spectrum, frames);
}

// Writes 4 x n floats to spectrum, unscaled. FFTW yields bins 0 to n / 2 only; the rest follow
// from the symmetry of a real signal's spectrum, where bin n - j is the conjugate of bin j.
void fastRealForward(FastFftContext& context, const float* left, const float* right, float* spectrum) {
  const std::int32_t n = context.size;
  const std::int32_t half = n / 2;
  std::copy_n(left, n, context.real[0]);
  std::copy_n(right, n, context.real[1]);
  for (int channel = 0; channel < 2; ++channel) {
    fftwf_execute_dft_r2c(context.setup->forward.get(), context.real[channel], context.complex[channel]);
  }
  const fftwf_complex* l = context.complex[0];
  const fftwf_complex* r = context.complex[1];
  // Bin j and its mirror n - j of both channels at once: {left re, left im, right re, right im},
  // the mirror with its imaginary parts' signs flipped (which is what negating them does). Two bins
  // a turn, then the one an odd count leaves.
  const __m128 conjugate = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);
  std::int32_t j = 1;
  for (; j + 2 <= half; j += 2) {
    const __m128 lefts = _mm_loadu_ps(&l[j][0]);   // re j, im j, re j + 1, im j + 1
    const __m128 rights = _mm_loadu_ps(&r[j][0]);
    const __m128 first = _mm_movelh_ps(lefts, rights);
    const __m128 second = _mm_movehl_ps(rights, lefts);
    _mm_storeu_ps(spectrum + 4 * static_cast<std::int64_t>(j), first);
    _mm_storeu_ps(spectrum + 4 * static_cast<std::int64_t>(j + 1), second);
    _mm_storeu_ps(spectrum + 4 * static_cast<std::int64_t>(n - j), _mm_xor_ps(first, conjugate));
    _mm_storeu_ps(spectrum + 4 * static_cast<std::int64_t>(n - j - 1), _mm_xor_ps(second, conjugate));
  }
  // As n is a multiple of 32, half - 1 is odd and one bin remains: for n = 32, bin 15 with its
  // mirror 17.
  for (; j < half; ++j) {
    float* bin = spectrum + 4 * static_cast<std::int64_t>(j);
    float* mirror = spectrum + 4 * static_cast<std::int64_t>(n - j);
    bin[0] = l[j][0];
    bin[1] = l[j][1];
    bin[2] = r[j][0];
    bin[3] = r[j][1];
    mirror[0] = l[j][0];
    mirror[1] = -l[j][1];
    mirror[2] = r[j][0];
    mirror[3] = -r[j][1];
  }
  // Bins 0 and n / 2 are their own mirrors, so for real input their imaginary parts are zero.
  float* dc = spectrum;
  dc[0] = l[0][0];
  dc[1] = 0.0f;
  dc[2] = r[0][0];
  dc[3] = 0.0f;
  float* nyquist = spectrum + 4 * static_cast<std::int64_t>(half);
  nyquist[0] = l[half][0];
  nyquist[1] = 0.0f;
  nyquist[2] = r[half][0];
  nyquist[3] = 0.0f;
}

// The spectrum need not be symmetric: averaging each bin with its mirror's conjugate keeps the
// part that belongs to a real signal, which equals the real part of a full complex inverse. Writes
// 4 x n floats to frames, the last two of each frame zero.
void fastRealInverse(FastFftContext& context, const float* spectrum, float* frames) {
  const std::int32_t n = context.size;
  const std::int32_t half = n / 2;
  fftwf_complex* l = context.complex[0];
  fftwf_complex* r = context.complex[1];
  l[0][0] = spectrum[0];
  l[0][1] = 0.0f;
  r[0][0] = spectrum[2];
  r[0][1] = 0.0f;
  const float* nyquist = spectrum + 4 * static_cast<std::int64_t>(half);
  l[half][0] = nyquist[0];
  l[half][1] = 0.0f;
  r[half][0] = nyquist[2];
  r[half][1] = 0.0f;
  // Two bins a turn: the real parts' sum with the mirror and the imaginary parts' difference (the
  // mirror's sign flipped and added, which is what subtracting does), halved.
  const __m128 conjugate = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);
  const __m128 halves = _mm_set1_ps(0.5f);
  std::int32_t k = 1;
  for (; k + 2 <= half; k += 2) {
    const __m128 first = _mm_mul_ps(
        _mm_add_ps(_mm_loadu_ps(spectrum + 4 * static_cast<std::int64_t>(k)),
                   _mm_xor_ps(_mm_loadu_ps(spectrum + 4 * static_cast<std::int64_t>(n - k)), conjugate)),
        halves);
    const __m128 second = _mm_mul_ps(
        _mm_add_ps(_mm_loadu_ps(spectrum + 4 * static_cast<std::int64_t>(k + 1)),
                   _mm_xor_ps(_mm_loadu_ps(spectrum + 4 * static_cast<std::int64_t>(n - k - 1)), conjugate)),
        halves);
    // Regroups from bins to channels: the low halves hold the left channel's bins k and k + 1, the
    // high halves the right's.
    _mm_storeu_ps(&l[k][0], _mm_movelh_ps(first, second));
    _mm_storeu_ps(&r[k][0], _mm_movehl_ps(second, first));
  }
  for (; k < half; ++k) {
    const float* bin = spectrum + 4 * static_cast<std::int64_t>(k);
    const float* mirror = spectrum + 4 * static_cast<std::int64_t>(n - k);
    // A bin of 3 + 4i with a mirror of 1 - 2i gives 2 + 3i.
    l[k][0] = (mirror[0] + bin[0]) * 0.5f;
    l[k][1] = (bin[1] - mirror[1]) * 0.5f;
    r[k][0] = (mirror[2] + bin[2]) * 0.5f;
    r[k][1] = (bin[3] - mirror[3]) * 0.5f;
  }
  // FFTW's complex-to-real transform may overwrite its input; that is only the context's own copy,
  // refilled on each call, and never the caller's spectrum.
  for (int channel = 0; channel < 2; ++channel) {
    fftwf_execute_dft_c2r(context.setup->inverse.get(), context.complex[channel], context.real[channel]);
  }
  const float* left = context.real[0];
  const float* right = context.real[1];
  if ((n & (n - 1)) == 0) {
    // 1 / n is exact for a power of two: the product is the quotient, without a division.
    const float scale = 1.0f / static_cast<float>(n);
    const __m128 factor = _mm_set1_ps(scale);
    std::int32_t j = 0;
    // Four frames at a time: {l, r, 0, 0} each, from four lefts and four rights.
    for (; j + 4 <= n; j += 4) {
      const __m128 l4 = _mm_mul_ps(_mm_loadu_ps(left + j), factor);
      const __m128 r4 = _mm_mul_ps(_mm_loadu_ps(right + j), factor);
      const __m128 low = _mm_unpacklo_ps(l4, r4);   // l0 r0 l1 r1
      const __m128 high = _mm_unpackhi_ps(l4, r4);  // l2 r2 l3 r3
      const __m128 zero = _mm_setzero_ps();
      float* frame = frames + 4 * static_cast<std::int64_t>(j);
      _mm_storeu_ps(frame, _mm_movelh_ps(low, zero));
      _mm_storeu_ps(frame + 4, _mm_movehl_ps(zero, low));
      _mm_storeu_ps(frame + 8, _mm_movelh_ps(high, zero));
      _mm_storeu_ps(frame + 12, _mm_movehl_ps(zero, high));
    }
    for (; j < n; ++j) {
      float* frame = frames + 4 * static_cast<std::int64_t>(j);
      frame[0] = left[j] * scale;
      frame[1] = right[j] * scale;
      frame[2] = 0.0f;
      frame[3] = 0.0f;
    }
  } else {
    // For a size such as 96, 1 / n is itself rounded, and multiplying by it could differ from the
    // quotient in the last bit.
    const auto divisor = static_cast<float>(n);
    for (std::int32_t j = 0; j < n; ++j) {
      float* frame = frames + 4 * static_cast<std::int64_t>(j);
      frame[0] = left[j] / divisor;
      frame[1] = right[j] / divisor;
      frame[2] = 0.0f;
      frame[3] = 0.0f;
    }
  }
}

}  // namespace tessaro::audio_engine::synth
