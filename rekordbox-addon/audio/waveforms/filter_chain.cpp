#include "rekordbox-addon/audio/waveforms/filter_chain.h"

#include <cmath>
#include <initializer_list>

#include "rekordbox-addon/audio/processor_features.h"

namespace tessaro::exporter::rekordbox {
namespace {

using FusedRun = void (*)(double*, std::int64_t, const BiquadSection&, BiquadState&) noexcept;

// One output of a section: the products and sums in rekordbox's order.
struct FusedStep {
  template <typename Fma>
  static double next(const BiquadSection& s, BiquadState& z, double x, Fma fma) noexcept {
    double p = fma(z.x1, s.b1, s.b0 * x);
    p = fma(z.x2, s.b2, p);
    const double q = fma(z.y2, s.a2, s.a1 * z.y1);
    const double y = p - q;
    z = {x, z.x1, y, z.y1};
    return y;
  }
};

inline double plainStep(const BiquadSection& s, BiquadState& z, double x) noexcept {
  const double y = (((s.b1 * z.x1 + s.b0 * x) + s.b2 * z.x2) - s.a1 * z.y1) - s.a2 * z.y2;
  z = {x, z.x1, y, z.y1};
  return y;
}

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
  k = 0;
  for (std::size_t c = 0; c < sizeof...(Sizes); ++c) {
    for (std::size_t j = 0; j < sizes[c]; ++j) chains[c]->states[j] = states[k++];
  }
}

// The chain layouts of the waveform analysis; false for any other.
template <typename Step>
inline bool interleavedLayout(FilterChain* const* chains, double* const* buffers, std::size_t chainCount,
                              std::int64_t count, Step step) noexcept {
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
    return false;
  }
  return true;
}

struct HardwareFma {
  __attribute__((target("fma"))) double operator()(double a, double b, double c) const noexcept {
    return __builtin_fma(a, b, c);
  }
};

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

FusedRun chooseFusedRun() noexcept { return processorHasFma() ? fusedOnFma : fusedOnLibrary; }

using FusedChainsRun = bool (*)(FilterChain* const*, double* const*, std::size_t, std::int64_t) noexcept;
FusedChainsRun chooseFusedChainsRun() noexcept { return processorHasFma() ? fusedChainsOnFma : fusedChainsOnLibrary; }

struct Narrowed {
  double w0;
  double alpha;
  double d;
  double c;
};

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

void runFused(double* samples, std::int64_t count, const BiquadSection& section, BiquadState& state) noexcept {
  static const FusedRun run = chooseFusedRun();
  run(samples, count, section, state);
}

void runChain(FilterChain& chain, double* samples, std::int64_t count) noexcept {
  for (std::size_t i = 0; i < chain.sections.size(); ++i) {
    if (chain.evaluation == FilterEvaluation::fused) {
      runFused(samples, count, chain.sections[i], chain.states[i]);
    } else {
      runPlain(samples, count, chain.sections[i], chain.states[i]);
    }
  }
}

void runChains(std::span<FilterChain* const> chains, std::span<double* const> buffers, std::int64_t count) noexcept {
  if (chains.empty()) return;
  bool done = false;
  if (chains.front()->evaluation == FilterEvaluation::fused) {
    static const FusedChainsRun run = chooseFusedChainsRun();
    done = run(chains.data(), buffers.data(), chains.size(), count);
  } else {
    done = interleavedLayout(chains.data(), buffers.data(), chains.size(), count,
                             [](const BiquadSection& s, BiquadState& z, double x) { return plainStep(s, z, x); });
  }
  if (!done) {
    for (std::size_t c = 0; c < chains.size(); ++c) runChain(*chains[c], buffers[c], count);
  }
}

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
  section.b0 = section.b2 = h * n.d;
  section.b1 = -(n.c + 1) * n.d;
  return section;
}

BiquadSection designLowPass(double frequency, double rate, double q) noexcept {
  const Narrowed n = narrowed(frequency, rate, q);
  BiquadSection section = denominator(n);
  const double h = std::fma(-n.c, 0.5, 0.5);
  section.b0 = section.b2 = h * n.d;
  section.b1 = std::fma(-n.c, n.d, n.d);
  return section;
}

}  // namespace tessaro::exporter::rekordbox
