/*
 * Runs chains of biquad sections over blocks of samples and designs the coefficients for them.
 * runChains works in place and runChainsFrom feeds one input to every chain; both use the first
 * entry of chainRuns, which depends on the processor. The vector path falls back to interleaved
 * scalar loops, and those to one section at a time, when the chains do not fit. The filter states
 * are written back after each block, so the next block continues where the last one stopped.
 */
#include "rekordbox-addon/audio/waveforms/filter_chain.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "rekordbox-addon/audio/processor_features.h"

namespace tessaro::exporter::rekordbox {
namespace {

using FusedRun = void (*)(double*, std::int64_t, const BiquadSection&, BiquadState&) noexcept;

// One output of a section: the products and sums in rekordbox's order.
struct FusedStep {
  // The products with b0 and a1 are rounded on their own, while the other three are fused into
  // their sums and rounded once. Regrouping the terms would change the low bits of the output, and
  // through the feedback those of later samples too.
  template <typename Fma>
  static double next(const BiquadSection& s, BiquadState& z, double x, Fma fma) noexcept {
    double p = fma(z.x1, s.b1, s.b0 * x);
    p = fma(z.x2, s.b2, p);
    const double q = fma(z.y2, s.a2, s.a1 * z.y1);
    const double y = p - q;
    // The new state is built in full before z is overwritten, so z.x1 and z.y1 on the right still
    // belong to the previous sample.
    z = {x, z.x1, y, z.y1};
    return y;
  }
};

// Every product and sum is written as a separate operation, from left to right. The unfused branch
// of vectorChains repeats this order and must change together with it.
inline double plainStep(const BiquadSection& s, BiquadState& z, double x) noexcept {
  const double y = (((s.b1 * z.x1 + s.b0 * x) + s.b2 * z.x2) - s.a1 * z.y1) - s.a2 * z.y2;
  z = {x, z.x1, y, z.y1};
  return y;
}

// Works on a local copy of the state: the samples are doubles too, so through the reference each
// store to them might have to be treated as a change of the state.
template <typename Fma>
inline void fusedSection(double* samples, std::int64_t count, const BiquadSection& s, BiquadState& state,
                         Fma fma) noexcept {
  BiquadState z = state;
  for (std::int64_t i = 0; i < count; ++i) samples[i] = FusedStep::next(s, z, samples[i], fma);
  state = z;
}

// Every section of every chain, sample by sample: each chain's sections one after another on the
// sample, the chains side by side, so that the processor overlaps their recurrences instead of
// waiting on one at a time. Each section computes exactly what it computes alone. The section
// counts are constants of the instance, so that the loops unroll and the states stay in registers.
template <std::size_t... Sizes, typename Step>
inline void interleavedChains(FilterChain* const* chains, double* const* buffers, std::int64_t count,
                              Step step) noexcept {
  constexpr std::size_t total = (Sizes + ...);
  constexpr std::size_t sizes[] = {Sizes...};
  BiquadSection sections[total];
  BiquadState states[total];
  std::size_t k = 0;
  // Lays all sections out in one flat array. Sizes 1, 2, 1 put chain 0 at index 0, chain 1 at 1
  // and 2, and chain 2 at 3; `first` walks the same offsets in the sample loop.
  for (std::size_t c = 0; c < sizeof...(Sizes); ++c) {
    for (std::size_t j = 0; j < sizes[c]; ++j, ++k) {
      sections[k] = chains[c]->sections[j];
      states[k] = chains[c]->states[j];
    }
  }
  for (std::int64_t i = 0; i < count; ++i) {
    std::size_t first = 0;
#pragma GCC unroll 16
    for (std::size_t c = 0; c < sizeof...(Sizes); ++c) {
      double v = buffers[c][i];
#pragma GCC unroll 16
      for (std::size_t j = 0; j < sizes[c]; ++j) v = step(sections[first + j], states[first + j], v);
      buffers[c][i] = v;
      first += sizes[c];
    }
  }
  // Returns the states in the order they were gathered, so that the next block carries on from
  // them.
  k = 0;
  for (std::size_t c = 0; c < sizeof...(Sizes); ++c) {
    for (std::size_t j = 0; j < sizes[c]; ++j) chains[c]->states[j] = states[k++];
  }
}

// The chain layouts of the waveform analysis; false for any other.
template <typename Step>
inline bool interleavedLayout(FilterChain* const* chains, double* const* buffers, std::size_t chainCount,
                              std::int64_t count, Step step) noexcept {
  // Count, sizes and order must all match: 4, 2, 2 is not taken for 2, 4, 2. interleavedChains
  // relies on this, as it indexes the sections by its constant sizes without checking.
  const auto is = [&](std::initializer_list<std::size_t> sizes) {
    if (sizes.size() != chainCount) return false;
    std::size_t c = 0;
    for (const std::size_t size : sizes) {
      if (chains[c++]->sections.size() != size) return false;
    }
    return true;
  };
  if (is({2, 4, 2})) {
    interleavedChains<2, 4, 2>(chains, buffers, count, step);
  } else if (is({1, 2, 4, 2})) {
    interleavedChains<1, 2, 4, 2>(chains, buffers, count, step);
  } else if (is({1, 2, 1})) {
    interleavedChains<1, 2, 1>(chains, buffers, count, step);
  } else if (is({1, 2, 2})) {
    interleavedChains<1, 2, 2>(chains, buffers, count, step);
  } else {
    // Nothing has been filtered or changed at this point, so the caller can run the same buffers
    // another way.
    return false;
  }
  return true;
}

// May be called only on a processor with FMA; fusedOnFma and fusedChainsOnFma are chosen behind
// that test.
struct HardwareFma {
  __attribute__((target("fma"))) double operator()(double a, double b, double c) const noexcept {
    return __builtin_fma(a, b, c);
  }
};

// std::fma rounds once, just as the instruction does, so both variants give the same bits.
struct LibraryFma {
  double operator()(double a, double b, double c) const noexcept { return std::fma(a, b, c); }
};

// Flattened, so that the loop body and its multiply-adds are compiled for FMA.
__attribute__((target("fma"), flatten)) void fusedOnFma(double* samples, std::int64_t count, const BiquadSection& section,
                                               BiquadState& state) noexcept {
  fusedSection(samples, count, section, state, HardwareFma{});
}

void fusedOnLibrary(double* samples, std::int64_t count, const BiquadSection& section, BiquadState& state) noexcept {
  fusedSection(samples, count, section, state, LibraryFma{});
}

__attribute__((target("fma"), flatten)) bool fusedChainsOnFma(FilterChain* const* chains, double* const* buffers,
                                                              std::size_t chainCount, std::int64_t count) noexcept {
  return interleavedLayout(chains, buffers, chainCount, count, [](const BiquadSection& s, BiquadState& z, double x) {
    return FusedStep::next(s, z, x, HardwareFma{});
  });
}

bool fusedChainsOnLibrary(FilterChain* const* chains, double* const* buffers, std::size_t chainCount,
                          std::int64_t count) noexcept {
  return interleavedLayout(chains, buffers, chainCount, count, [](const BiquadSection& s, BiquadState& z, double x) {
    return FusedStep::next(s, z, x, LibraryFma{});
  });
}

// The processor test decides here, once per static pointer, so the sample loops carry no check.
FusedRun chooseFusedRun() noexcept { return processorHasFma() ? fusedOnFma : fusedOnLibrary; }

using FusedChainsRun = bool (*)(FilterChain* const*, double* const*, std::size_t, std::int64_t) noexcept;
FusedChainsRun chooseFusedChainsRun() noexcept { return processorHasFma() ? fusedChainsOnFma : fusedChainsOnLibrary; }

// Up to four chains of up to four sections in the lanes of AVX vectors: lane c holds chain c, and
// vector k holds section k of every chain, so that one vector step moves every chain on by one
// section. Lanes of chains shorter than k carry zero coefficients and produce zeros. Each lane
// rounds exactly as the scalar section does (the same products, sums and fused multiply-adds).
constexpr std::size_t kLanes = 4;

// Requires one to four chains, none of them empty and none longer than Stages. The function is
// compiled for AVX and FMA whether or not Fused is set, so the processor needs both even for plain
// chains.
template <std::size_t Stages, std::size_t Chains, bool Fused, bool SharedInput>
__attribute__((target("avx,fma"))) void vectorChains(FilterChain* const* chains, const double* input,
                                                     double* const* buffers, std::int64_t count) noexcept {
  constexpr std::size_t chainCount = Chains;
  // The zero initialisation is what silences unused lanes and stages. The aligned loads and stores
  // need the 32-byte alignment.
  alignas(32) double coefficients[5][Stages][kLanes] = {};
  alignas(32) double state[4][Stages][kLanes] = {};
  // Lane c's output is taken from the stage of its chain's last section.
  std::size_t lastStage[kLanes] = {};
  for (std::size_t c = 0; c < chainCount; ++c) {
    // An empty chain would wrap to a huge index here, which is why vectorLayout refuses it.
    lastStage[c] = chains[c]->sections.size() - 1;
    for (std::size_t k = 0; k < chains[c]->sections.size(); ++k) {
      const BiquadSection& section = chains[c]->sections[k];
      const BiquadState& z = chains[c]->states[k];
      coefficients[0][k][c] = section.b0;
      coefficients[1][k][c] = section.b1;
      coefficients[2][k][c] = section.b2;
      coefficients[3][k][c] = section.a1;
      coefficients[4][k][c] = section.a2;
      state[0][k][c] = z.x1;
      state[1][k][c] = z.x2;
      state[2][k][c] = z.y1;
      state[3][k][c] = z.y2;
    }
  }
  __m256d b0[Stages], b1[Stages], b2[Stages], a1[Stages], a2[Stages];
  __m256d x1[Stages], x2[Stages], y1[Stages], y2[Stages];
  for (std::size_t k = 0; k < Stages; ++k) {
    b0[k] = _mm256_load_pd(coefficients[0][k]);
    b1[k] = _mm256_load_pd(coefficients[1][k]);
    b2[k] = _mm256_load_pd(coefficients[2][k]);
    a1[k] = _mm256_load_pd(coefficients[3][k]);
    a2[k] = _mm256_load_pd(coefficients[4][k]);
    x1[k] = _mm256_load_pd(state[0][k]);
    x2[k] = _mm256_load_pd(state[1][k]);
    y1[k] = _mm256_load_pd(state[2][k]);
    y2[k] = _mm256_load_pd(state[3][k]);
  }
  // Lanes without a chain read zeros and are never stored. Each stage's outputs go to a small array
  // that each chain's output is read back from: loads that a wider store forwards to.
  const auto in = [&](std::size_t c, std::int64_t i) noexcept { return c < Chains ? buffers[c][i] : 0.0; };
  for (std::int64_t i = 0; i < count; ++i) {
    __m256d v;
    if constexpr (SharedInput) {
      // Puts the same input sample into all four lanes, so the input need not be copied for each
      // chain.
      v = _mm256_broadcast_sd(input + i);
    } else {
      // _mm256_set_pd takes the highest lane first, hence the reversed order.
      v = _mm256_set_pd(in(3, i), in(2, i), in(1, i), in(0, i));
    }
    alignas(32) double outputs[Stages][kLanes];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < Stages; ++k) {
      __m256d y;
      // This branch mirrors FusedStep::next and the other one plainStep, operation by operation; a
      // change to either scalar step has to be made here as well.
      if constexpr (Fused) {
        __m256d p = _mm256_fmadd_pd(x1[k], b1[k], _mm256_mul_pd(b0[k], v));
        p = _mm256_fmadd_pd(x2[k], b2[k], p);
        const __m256d q = _mm256_fmadd_pd(y2[k], a2[k], _mm256_mul_pd(a1[k], y1[k]));
        y = _mm256_sub_pd(p, q);
      } else {
        __m256d t = _mm256_add_pd(_mm256_mul_pd(b1[k], x1[k]), _mm256_mul_pd(b0[k], v));
        t = _mm256_add_pd(t, _mm256_mul_pd(b2[k], x2[k]));
        t = _mm256_sub_pd(t, _mm256_mul_pd(a1[k], y1[k]));
        y = _mm256_sub_pd(t, _mm256_mul_pd(a2[k], y2[k]));
      }
      // The older values must move before the newer ones replace them, and x1 must take v while it
      // is still this stage's input. Afterwards v becomes the output that the next stage filters
      // within the same sample.
      x2[k] = x1[k];
      x1[k] = v;
      y2[k] = y1[k];
      y1[k] = y;
      _mm256_store_pd(outputs[k], y);
      v = y;
    }
#pragma GCC unroll 4
    // With chains of 1 and 2 sections, the first is read from stage 0 and the second from stage 1.
    // Reading the last stage for both would give zeros for the shorter chain.
    for (std::size_t c = 0; c < Chains; ++c) buffers[c][i] = outputs[lastStage[c]][c];
  }
  for (std::size_t k = 0; k < Stages; ++k) {
    _mm256_store_pd(state[0][k], x1[k]);
    _mm256_store_pd(state[1][k], x2[k]);
    _mm256_store_pd(state[2][k], y1[k]);
    _mm256_store_pd(state[3][k], y2[k]);
  }
  // Copies back just the sections that exist; the padding stages have no state to return to.
  for (std::size_t c = 0; c < chainCount; ++c) {
    for (std::size_t k = 0; k < chains[c]->sections.size(); ++k) {
      chains[c]->states[k] = {state[0][k][c], state[1][k][c], state[2][k][c], state[3][k][c]};
    }
  }
}

// Turns the null test on the input into a template argument, so the sample loop has no branch for
// it.
template <std::size_t Stages, std::size_t Chains, bool Fused>
void vectorChainsOf(FilterChain* const* chains, const double* input, double* const* buffers, std::int64_t count) noexcept {
  if (input != nullptr) {
    vectorChains<Stages, Chains, Fused, true>(chains, input, buffers, count);
  } else {
    vectorChains<Stages, Chains, Fused, false>(chains, nullptr, buffers, count);
  }
}

template <std::size_t Stages, bool Fused>
void vectorChainsOf(FilterChain* const* chains, const double* input, double* const* buffers, std::size_t chainCount,
                    std::int64_t count) noexcept {
  switch (chainCount) {
    case 1: vectorChainsOf<Stages, 1, Fused>(chains, input, buffers, count); break;
    case 2: vectorChainsOf<Stages, 2, Fused>(chains, input, buffers, count); break;
    case 3: vectorChainsOf<Stages, 3, Fused>(chains, input, buffers, count); break;
    // Stands for four chains: vectorLayout has already limited the count to between one and four.
    default: vectorChainsOf<Stages, 4, Fused>(chains, input, buffers, count); break;
  }
}

// `input` null: each chain over its own buffer in place; else every chain over `input`.
template <bool Fused>
bool vectorLayout(FilterChain* const* chains, const double* input, double* const* buffers, std::size_t chainCount,
                  std::int64_t count) noexcept {
  // All refusals come before any sample or state is touched, so a false result leaves the caller
  // free to use the scalar path.
  if (chainCount == 0 || chainCount > kLanes) return false;
  std::size_t stages = 0;
  for (std::size_t c = 0; c < chainCount; ++c) {
    if (chains[c]->sections.empty()) return false;
    stages = std::max(stages, chains[c]->sections.size());
  }
  // Stage counts are rounded up to 2 or 4 to limit the number of instances. A longest chain of 3
  // runs with a fourth stage of zero coefficients, whose output is never read.
  if (stages <= 2) {
    vectorChainsOf<2, Fused>(chains, input, buffers, chainCount, count);
  } else if (stages <= 4) {
    vectorChainsOf<4, Fused>(chains, input, buffers, chainCount, count);
  } else {
    return false;
  }
  return true;
}

// Shared terms of the three designs: the angular frequency per sample, the bandwidth term, the
// reciprocal of 1 + alpha that normalises the coefficients, and the cosine of w0.
struct Narrowed {
  double w0;
  double alpha;
  double d;
  double c;
};

// The parameters are rounded to single precision first and the rest is done in double, so dropping
// the casts would shift the coefficients slightly. Rate and q are divisors and must not be zero.
// Frequency 12000 at rate 48000 with q 0.5 gives w0 of about pi / 2, alpha 1, d 0.5 and c about 0.
Narrowed narrowed(double frequency, double rate, double q) noexcept {
  const double f = static_cast<float>(frequency);
  const double r = static_cast<float>(rate);
  const double qq = static_cast<float>(q);
  Narrowed n{};
  n.w0 = f * 6.28318530717958 / r;
  n.alpha = std::sin(n.w0) / (qq + qq);
  n.d = 1 / (n.alpha + 1);
  n.c = std::cos(n.w0);
  return n;
}

// The feedback half is common to all three filters. a2 is (1 - alpha) * d with a single rounding;
// the example above gives a1 about 0 and a2 about 0.
BiquadSection denominator(const Narrowed& n) noexcept {
  BiquadSection section;
  section.a1 = n.c * -2 * n.d;
  section.a2 = std::fma(-n.alpha, n.d, n.d);
  return section;
}

}  // namespace

void runPlain(double* samples, std::int64_t count, const BiquadSection& s, BiquadState& state) noexcept {
  BiquadState z = state;
  for (std::int64_t i = 0; i < count; ++i) samples[i] = plainStep(s, z, samples[i]);
  state = z;
}

// The variant is picked on the first call and kept for the life of the process.
void runFused(double* samples, std::int64_t count, const BiquadSection& section, BiquadState& state) noexcept {
  static const FusedRun run = chooseFusedRun();
  run(samples, count, section, state);
}

// Each section passes over the whole block before the next one starts. The result equals the
// sample-by-sample order of the interleaved loops, because a section depends on nothing that comes
// after it in the chain.
void runChain(FilterChain& chain, double* samples, std::int64_t count) noexcept {
  for (std::size_t i = 0; i < chain.sections.size(); ++i) {
    if (chain.evaluation == FilterEvaluation::fused) {
      runFused(samples, count, chain.sections[i], chain.states[i]);
    } else {
      runPlain(samples, count, chain.sections[i], chain.states[i]);
    }
  }
}

namespace {

// The first chain's evaluation stands for the whole group in the interleaved layouts, so the
// chains of one call should share it. The list must not be empty, which the public entry points
// check.
void scalarRun(std::span<FilterChain* const> chains, std::span<double* const> buffers, std::int64_t count) noexcept {
  bool done = false;
  if (chains.front()->evaluation == FilterEvaluation::fused) {
    static const FusedChainsRun run = chooseFusedChainsRun();
    done = run(chains.data(), buffers.data(), chains.size(), count);
  } else {
    done = interleavedLayout(chains.data(), buffers.data(), chains.size(), count,
                             [](const BiquadSection& s, BiquadState& z, double x) { return plainStep(s, z, x); });
  }
  // Reached with untouched buffers, so no chain is filtered twice.
  if (!done) {
    for (std::size_t c = 0; c < chains.size(); ++c) runChain(*chains[c], buffers[c], count);
  }
}

// The vector layouts in the chains' own evaluation; false when they do not fit.
bool vectorLayoutOf(std::span<FilterChain* const> chains, const double* input, std::span<double* const> buffers,
                    std::int64_t count) noexcept {
  return chains.front()->evaluation == FilterEvaluation::fused
             ? vectorLayout<true>(chains.data(), input, buffers.data(), chains.size(), count)
             : vectorLayout<false>(chains.data(), input, buffers.data(), chains.size(), count);
}

// The null input asks for in-place filtering, each chain over its own buffer.
void vectorRun(std::span<FilterChain* const> chains, std::span<double* const> buffers, std::int64_t count) noexcept {
  if (!vectorLayoutOf(chains, nullptr, buffers, count)) scalarRun(chains, buffers, count);
}

// Copies the input to every output and filters there in place, so the outputs need separate
// storage.
void scalarRunFrom(std::span<FilterChain* const> chains, const double* input, std::span<double* const> outputs,
                   std::int64_t count) noexcept {
  for (double* output : outputs) std::copy_n(input, count, output);
  scalarRun(chains, outputs, count);
}

void vectorRunFrom(std::span<FilterChain* const> chains, const double* input, std::span<double* const> outputs,
                   std::int64_t count) noexcept {
  if (!vectorLayoutOf(chains, input, outputs, count)) scalarRunFrom(chains, input, outputs, count);
}

}  // namespace

// The order is the order of preference, as callers take the front entry. The vector entry is left
// out without FMA, and the scalar one is always present, so the list is never empty.
const std::vector<ChainRun>& chainRuns() {
  static const std::vector<ChainRun> runs = [] {
    std::vector<ChainRun> list;
    if (processorHasFma()) list.push_back({"vector", vectorRun, vectorRunFrom});
    list.push_back({"scalar", scalarRun, scalarRunFrom});
    return list;
  }();
  return runs;
}

void runChains(std::span<FilterChain* const> chains, std::span<double* const> buffers, std::int64_t count) noexcept {
  // The run functions look at the first chain to choose the evaluation, so an empty list has to
  // stop here.
  if (chains.empty()) return;
  static const ChainRunFunction run = chainRuns().front().function;
  run(chains, buffers, count);
}

void runChainsFrom(std::span<FilterChain* const> chains, const double* input, std::span<double* const> outputs,
                   std::int64_t count) noexcept {
  if (chains.empty()) return;
  static const ChainRunFromFunction run = chainRuns().front().from;
  run(chains, input, outputs, count);
}

// b0 and b2 cancel and b1 is zero, so a constant input produces no lasting output.
BiquadSection designBandPass(double frequency, double rate, double q) noexcept {
  const Narrowed n = narrowed(frequency, rate, q);
  BiquadSection section = denominator(n);
  section.b0 = n.d * n.alpha;
  section.b1 = 0;
  section.b2 = (-n.alpha) * n.d;
  return section;
}

BiquadSection designHighPass(double frequency, double rate, double q) noexcept {
  const Narrowed n = narrowed(frequency, rate, q);
  BiquadSection section = denominator(n);
  const double h = std::fma(n.c, 0.5, 0.5);
  // b0 and b2 together are (1 + c) * d, and b1 is its negative: the sum is zero apart from
  // rounding, which removes a constant input.
  section.b0 = section.b2 = h * n.d;
  section.b1 = -(n.c + 1) * n.d;
  return section;
}

BiquadSection designLowPass(double frequency, double rate, double q) noexcept {
  const Narrowed n = narrowed(frequency, rate, q);
  BiquadSection section = denominator(n);
  const double h = std::fma(-n.c, 0.5, 0.5);
  // In the 12000 at 48000 example b0 and b2 are about 0.25 and b1 about 0.5. They add up to 1, as
  // does 1 + a1 + a2, so a constant input passes at its own level.
  section.b0 = section.b2 = h * n.d;
  section.b1 = std::fma(-n.c, n.d, n.d);
  return section;
}

}  // namespace tessaro::exporter::rekordbox
