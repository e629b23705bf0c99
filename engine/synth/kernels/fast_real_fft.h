#pragma once
// The fast real transforms of the spectral equaliser, over FFTW in single precision: one pair of
// plans per size for the process (made through common/fftw and kept), run through FFTW's
// new-array calls on buffers that each thread keeps for itself, or that a caller keeps. Results are those of an ordered
// real transform (DC, Nyquist, then the bins), unnormalised both ways.
#include <cstdint>
#include <utility>

#include "common/fftw/plan.h"

namespace tessaro::audio_engine::synth {

struct FastFftSetup {
  std::int32_t size = 0;
  fftw::Plan forward;  // n reals -> n / 2 + 1 complex
  fftw::Plan inverse;  // n / 2 + 1 complex -> n reals
};

// The process's setup for size n, made on first use under a lock and never freed. Sizes that are
// not a multiple of 32 or have a prime factor other than 2, 3 and 5 throw std::invalid_argument
// "fast EQ FFT: no PFFFT setup for size " + n.
const FastFftSetup& fastFftSetup(std::int32_t n);

// Buffers for size n: per channel a real buffer of n floats and a complex one of n / 2 + 1 values,
// with the size's setup. Made empty, or for a size (throws std::bad_alloc when the buffers cannot
// be allocated and what fastFftSetup throws); owns its buffers.
struct FastFftContext {
  FastFftContext() = default;
  explicit FastFftContext(std::int32_t n);
  ~FastFftContext();
  FastFftContext(FastFftContext&& other) noexcept;
  FastFftContext& operator=(FastFftContext&& other) noexcept;
  FastFftContext(const FastFftContext&) = delete;
  FastFftContext& operator=(const FastFftContext&) = delete;

  std::int32_t size = 0;
  const FastFftSetup* setup = nullptr;
  float* real[2] = {nullptr, nullptr};
  fftwf_complex* complex[2] = {nullptr, nullptr};
};
// The calling thread's context for size n (freed at thread exit).
FastFftContext& fastFftContext(std::int32_t n);

// One frame of two channels into n bins of {left real, left imaginary, right real, right
// imaginary}; bins above n / 2 are the mirrored conjugates. With the calling thread's context, or
// with one of the caller's (whose size is the transform's).
void fastRealForward(std::int32_t n, const float* left, const float* right, float* spectrum);
void fastRealForward(FastFftContext& context, const float* left, const float* right, float* spectrum);
// n bins as above back into n frames of {left, right, 0, 0}, divided by n. The imaginary parts of
// DC and Nyquist are ignored and each other bin pair is averaged with its mirror.
void fastRealInverse(std::int32_t n, const float* spectrum, float* frames);
void fastRealInverse(FastFftContext& context, const float* spectrum, float* frames);

}  // namespace tessaro::audio_engine::synth
