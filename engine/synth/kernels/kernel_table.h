#pragma once
// The synth's sample loops, as one table of kernels chosen once per process for the processor: an
// AVX2 set where the processor and the operating system allow 256-bit vectors, else an SSE2 set.
// Both sets give the same results; only the AVX2 set has the pair-FFT entry. Buffers belong to the
// caller, counts are plain element counts, nothing allocates. An "item" is four floats: one frame
// of a line (left, right and two more floats) or one spectrum bin.
#include <cstdint>

namespace tessaro::audio_engine::synth {

// Where fftPasses takes its items from before the first pass and how it leaves them after the last,
// for the spectral shaders' frames: source item i is early + 4i below split and late + 4i from
// there, and item k of the transform is source item order[k].
struct PairFrameIo {
  const float* early;
  const float* late;
  std::int32_t split;
  const std::int32_t* order;
  // false: items are (f0, f1, +0, +0) of the source items (samples), and the results end with
  // floats 1 and 2 swapped (bins); true: items are the source items with floats 1 and 2 swapped,
  // and the results end as (f0 / n, f1 / n, 0, 0).
  bool inverse;
};

struct KernelTable {
  // a[i] += b[i] over n floats.
  void (*addInto)(float* a, const float* b, std::int64_t n);
  // The largest |x[i]|, from 0; NaN never wins a comparison.
  float (*peakMagnitude)(const float* x, std::int64_t n);
  void (*copyFloats)(float* dst, const float* src, std::int64_t n);
  void (*zeroFloats)(float* dst, std::int64_t n);
  // dst item i = src item i x gain[i] (float products).
  void (*scaleItems)(float* dst, const float* src, const float* gain, std::int64_t items);
  // As scaleItems with gain[items - 1 - i].
  void (*scaleItemsReversed)(float* dst, const float* src, const float* gain, std::int64_t items);
  // The same function as scaleItems.
  void (*scaleItemsAgain)(float* dst, const float* src, const float* gain, std::int64_t items);
  // acc item i += src item i x gain[i], formed in double and stored as float.
  void (*accumulateScaled)(float* acc, const float* src, const float* gain, std::int64_t items);
  // As accumulateScaled with (1 - gain[i]).
  void (*accumulateComplement)(float* acc, const float* src, const float* gain, std::int64_t items);
  // dst pair i = floats 0 and 1 of src item i.
  void (*framesToStereo)(float* dst, const float* src, std::int64_t frames);
  // Every butterfly pass of fftPairs over complexCount / 2 items; null in the SSE2 set. The twiddles
  // of pass t are twiddles[t] (see pairTwiddles) where it is not null, else rotated from cosines[t]
  // and sines[t]. With io the items are gathered into data first and finished after (see
  // PairFrameIo); the floats are those of the three steps one after another.
  void (*fftPasses)(float* data, std::int32_t complexCount, std::int32_t passCount, const double* cosines,
                    const double* sines, const double* const* twiddles, const PairFrameIo* io);
  // The equaliser's gain curve, in double; params: binSpacing, bandFrequency, innerWidth,
  // outerWidth, bandLevel, lowStart, lowEnd, highStart, highEnd, lowGain, midGain, highGain.
  void (*eqCurve)(double* out, std::int32_t bins, const double* params);
  // Item i: floats 0 and 2 x (gainA + i x stepA), floats 1 and 3 x (gainB + i x stepB); out gets
  // the largest scaled float 0 and float 1, not below 0, NaN when one was NaN.
  void (*rampStereo)(float* data, std::int64_t items, double gainA, double gainB, double stepA, double stepB,
                     float* out);
  // Interleaved stereo: non-finite samples become 0 and are counted (added to the counters);
  // peaks[0] and [1] are the largest |x| of the even and odd samples before that, NaN for a side
  // that met a NaN.
  void (*measureLevels)(float* samples, std::int64_t n, double* peaks, std::int64_t* nanCount,
                        std::int64_t* infCount);
  // Every sample becomes clamp(x x gain, -1, 1) in double (a NaN product gives +1); returns the
  // largest |x x gain| before clamping, NaN when a product was NaN.
  double (*scaleAndClip)(float* samples, std::int64_t n, double gain);
  const char* name;
};

// The process's table, chosen on first use (safe against concurrent first calls).
const KernelTable& kernels();
// "avx2" or "sse2".
const char* kernelSetName();

// Both sets, for tests and benchmarks; the AVX2 set must only run where avx2Usable() holds.
const KernelTable& sse2Kernels();
const KernelTable& avx2Kernels();

// The processor's answers that decide the set.
struct CpuidWords {
  std::uint32_t maxLeaf = 0;       // leaf 0, eax
  std::uint32_t leaf1Ecx = 0;      // OSXSAVE bit 27, AVX bit 28, FMA bit 12
  std::uint32_t leaf7Ebx = 0;      // AVX2 bit 5
  std::uint64_t xcr0 = 0;          // XMM state bit 1, YMM state bit 2 (read only with OSXSAVE)
};
CpuidWords readCpuid();
bool avx2Usable(const CpuidWords& words);
// avx2Usable of this processor, asked once.
bool avx2Usable();
// 512-bit vectors on top of AVX2: leaf 7's AVX-512F (bit 16) with the opmask and ZMM states
// enabled (XCR0 bits 5 to 7). The AVX2 set's pair FFT then runs two butterflies per vector, with
// the same results.
bool avx512Usable(const CpuidWords& words);
bool avx512Usable();

}  // namespace tessaro::audio_engine::synth
