#pragma once
// The tempo factor search that matches two tempos by a quarter, half, same, double or quadruple
// speed: used by transitions, sample plans and the bpm line.
namespace tessaro::audio_engine::timeline::runtime {

// 1 unless the tempos differ by more than `threshold` percent; otherwise the factor of 0.25, 0.5,
// 1, 2 and 4 that brings a x factor closest to b, each candidate having to beat the difference so
// far, which starts at the weighted difference of a and b.
double bestTempoFactor(double a, double b, double threshold, double weight);

// `given` unless it is -1 (best fit asked for); then the search at a 25 % threshold, weight 0.7.
double tempoFactorFor(double given, double a, double b);

}  // namespace tessaro::audio_engine::timeline::runtime
