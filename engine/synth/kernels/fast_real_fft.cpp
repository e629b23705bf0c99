#include "engine/synth/kernels/fast_real_fft.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::synth {
namespace {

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

struct ThreadContext {
  FastFftContext context;
  ~ThreadContext() { release(); }
  void release() {
    fftwf_free(context.real);
    fftwf_free(context.complex);
    context = FastFftContext{};
  }
};

}  // namespace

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
    try {
      setup->size = n;
      setup->forward = fftw::Plan::realForward(n, real, complex);
      setup->inverse = fftw::Plan::realInverse(n, complex, real);
    } catch (...) {
      fftwf_free(real);
      fftwf_free(complex);
      throw;
    }
    fftwf_free(real);
    fftwf_free(complex);
    slot = std::move(setup);
  }
  return *slot;
}

FastFftContext& fastFftContext(std::int32_t n) {
  thread_local ThreadContext thread;
  if (thread.context.size != n) {
    thread.release();
    const FastFftSetup& setup = fastFftSetup(n);
    auto* real = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* complex = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    if (real == nullptr || complex == nullptr) {
      fftwf_free(real);
      fftwf_free(complex);
      throw std::bad_alloc();
    }
    thread.context = FastFftContext{n, &setup, real, complex};
  }
  return thread.context;
}

void fastRealForward(std::int32_t n, const float* left, const float* right, float* spectrum) {
  FastFftContext& context = fastFftContext(n);
  const std::int32_t half = n / 2;
  const float* channels[2] = {left, right};
  for (int channel = 0; channel < 2; ++channel) {
    for (std::int32_t i = 0; i < n; ++i) context.real[i] = channels[channel][i];
    fftwf_execute_dft_r2c(context.setup->forward.get(), context.real, context.complex);
    float* base = spectrum + 2 * channel;
    base[0] = context.complex[0][0];
    base[1] = 0.0f;
    base[4 * half] = context.complex[half][0];
    base[4 * half + 1] = 0.0f;
    for (std::int32_t j = 1; j < half; ++j) {
      base[4 * j] = context.complex[j][0];
      base[4 * j + 1] = context.complex[j][1];
      base[4 * (n - j)] = context.complex[j][0];
      base[4 * (n - j) + 1] = -context.complex[j][1];
    }
  }
}

void fastRealInverse(std::int32_t n, const float* spectrum, float* frames) {
  FastFftContext& context = fastFftContext(n);
  const std::int32_t half = n / 2;
  for (int channel = 0; channel < 2; ++channel) {
    const float* base = spectrum + 2 * channel;
    context.complex[0][0] = base[0];
    context.complex[0][1] = 0.0f;
    context.complex[half][0] = base[4 * half];
    context.complex[half][1] = 0.0f;
    for (std::int32_t j = 1; j < half; ++j) {
      context.complex[j][0] = (base[4 * (n - j)] + base[4 * j]) * 0.5f;
      context.complex[j][1] = (base[4 * j + 1] - base[4 * (n - j) + 1]) * 0.5f;
    }
    fftwf_execute_dft_c2r(context.setup->inverse.get(), context.complex, context.real);
    for (std::int32_t j = 0; j < n; ++j) frames[4 * j + channel] = context.real[j] / static_cast<float>(n);
  }
  for (std::int32_t j = 0; j < n; ++j) {
    frames[4 * j + 2] = 0.0f;
    frames[4 * j + 3] = 0.0f;
  }
}

}  // namespace tessaro::audio_engine::synth
