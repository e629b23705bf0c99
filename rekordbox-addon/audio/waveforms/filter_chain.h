#pragma once
// Second-order filter sections and their chains, evaluated in the exact operation order rekordbox
// uses: `plain` with separately rounded products, `fused` with fused multiply-adds.
#include <cstdint>
#include <span>
#include <vector>

namespace tessaro::exporter::rekordbox {

// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
struct BiquadSection {
  double b0 = 0;
  double b1 = 0;
  double b2 = 0;
  double a1 = 0;
  double a2 = 0;
};

struct BiquadState {
  double x1 = 0;  // last two inputs, newest first
  double x2 = 0;
  double y1 = 0;  // last two outputs, newest first
  double y2 = 0;
};

enum class FilterEvaluation { plain = 0, fused = 1 };

// A cascade whose states run on from one block to the next.
struct FilterChain {
  FilterEvaluation evaluation = FilterEvaluation::plain;
  std::vector<BiquadSection> sections;
  std::vector<BiquadState> states;

  FilterChain(FilterEvaluation kind, std::vector<BiquadSection> cascade)
      : evaluation(kind), sections(std::move(cascade)), states(sections.size()) {}
};

void runPlain(double* samples, std::int64_t count, const BiquadSection& section, BiquadState& state) noexcept;
void runFused(double* samples, std::int64_t count, const BiquadSection& section, BiquadState& state) noexcept;
// Each section in order over the whole block.
void runChain(FilterChain& chain, double* samples, std::int64_t count) noexcept;
// Chains of one evaluation, each over its own buffer in place, all at once: the same results as
// runChain on each; faster for the layouts the waveform analysis uses.
void runChains(std::span<FilterChain* const> chains, std::span<double* const> buffers, std::int64_t count) noexcept;

// The same, every chain over one input into an output of its own.
void runChainsFrom(std::span<FilterChain* const> chains, const double* input, std::span<double* const> outputs,
                   std::int64_t count) noexcept;

using ChainRunFunction = void (*)(std::span<FilterChain* const>, std::span<double* const>, std::int64_t) noexcept;
using ChainRunFromFunction = void (*)(std::span<FilterChain* const>, const double*, std::span<double* const>,
                                      std::int64_t) noexcept;
struct ChainRun {
  const char* name;
  ChainRunFunction function;
  ChainRunFromFunction from;
};
// "vector" (one chain a lane of AVX vectors) when the processor and the system support AVX with
// fused multiply-add, then always "scalar"; runChains and runChainsFrom use the first.
const std::vector<ChainRun>& chainRuns();

// Run-time designs (frequency, rate and q narrowed to single precision first).
BiquadSection designBandPass(double frequency, double rate, double q) noexcept;
BiquadSection designHighPass(double frequency, double rate, double q) noexcept;
BiquadSection designLowPass(double frequency, double rate, double q) noexcept;

}  // namespace tessaro::exporter::rekordbox
