#pragma once
// The tables of the synth's spectra for one bin count n: the bit-reversal table (entry k is twice
// k with its log2(n) low bits reversed, as a float offset of interleaved complex values), the
// bit-reversed index order, the Hann window and a loudness weighting curve (the tables assume
// 44100 Hz). Read-only after init; the engine keeps one for its block size, the video export its
// own.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::synth {

struct SpectrumAnalyser {
  SpectrumAnalyser() = default;
  explicit SpectrumAnalyser(std::int32_t n) { init(n); }

  void init(std::int32_t n);

  std::int32_t size = 0;
  std::vector<std::int32_t> bitReverse;
  std::vector<std::int32_t> order;
  std::vector<float> window;
  std::vector<float> weights;
};

// In-place FFT of n complex values stored as interleaved {real, imaginary} floats in natural
// order, through the analyser's bit-reversal table (the analyser must be made for n). Sign -1 is
// forward, +1 inverse, both unscaled.
void fftInterleaved(const SpectrumAnalyser& analyser, float* data, std::int32_t n, int sign);

}  // namespace tessaro::audio_engine::synth
