#include "rekordbox-addon/audio/waveforms/filter_chain.h"

#include <cmath>

#include "rekordbox-addon/audio/processor_features.h"

namespace tessaro::exporter::rekordbox {
namespace {

using FusedRun = void (*)(double*, std::int64_t, const BiquadSection&, BiquadState&) noexcept;

template <typename Fma>
inline void fusedSection(double* samples, std::int64_t count, const BiquadSection& s,
                                                        BiquadState& state, Fma fma) noexcept {
  double x1 = state.x1, x2 = state.x2, y1 = state.y1, y2 = state.y2;
  for (std::int64_t i = 0; i < count; ++i) {
    const double x = samples[i];
    double p = fma(x1, s.b1, s.b0 * x);
    p = fma(x2, s.b2, p);
    const double q = fma(y2, s.a2, s.a1 * y1);
    const double y = p - q;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  state = {x1, x2, y1, y2};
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

FusedRun chooseFusedRun() noexcept { return processorHasFma() ? fusedOnFma : fusedOnLibrary; }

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
  double x1 = state.x1, x2 = state.x2, y1 = state.y1, y2 = state.y2;
  for (std::int64_t i = 0; i < count; ++i) {
    const double x = samples[i];
    const double y = (((s.b1 * x1 + s.b0 * x) + s.b2 * x2) - s.a1 * y1) - s.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  state = {x1, x2, y1, y2};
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
