#pragma once
// Beats, melody and third strengths per analysis frame (hop = FFT size / 4) from an A-weighted,
// band-reduced magnitude spectrum smoothed over 11 frames. Two real frames share one complex FFT
// (platform/mkl's DFT, unscaled, single precision).
#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "analysis/vesk/waveform/waveform_analyzer.h"

namespace Vesk {
class ComplexFft;
}

namespace Vesk::flow {

class WaveformAnalyzerFast final : public IWaveformAnalyzer {
 public:
  explicit WaveformAnalyzerFast(int sampleRate);
  ~WaveformAnalyzerFast() override;

  void pushSamples(const std::int16_t* samples, int channels, int frames) override;
  void pushSamples(const float* samples, int channels, int frames) override;
  std::shared_ptr<WaveformData> waveformData() const override { return data_; }
  void finish(double unused1 = 0.0, double unused2 = 0.0) override;
  int dataFormatVersion() const override { return 2; }
  bool queryFlag() const override { return false; }

  int fftSize() const noexcept { return fftSize_; }
  int hopSize() const noexcept { return hop_; }

 private:
  using Spectrum = std::vector<float>;

  void schedule();
  void analysePair(std::size_t position);
  void frameSpectrum(const std::complex<float>* bins);
  void featureStep(const Spectrum& reduced);
  void writeFrame(float beats, float melody, float third);

  double sampleRate_;
  int fftSize_ = 4096;
  int hop_ = 1024;
  double sampleScale_ = 1.0;
  std::vector<float> queue_;
  std::size_t readPosition_ = 0;
  std::uint64_t totalFrames_ = 0;
  bool finished_ = false;
  std::vector<std::complex<float>> packed_;
  std::unique_ptr<ComplexFft> fft_;
  std::vector<std::complex<float>> separated_;
  std::vector<float> aWeighting_;
  Spectrum reduced_;
  std::deque<Spectrum> history_;
  std::deque<Spectrum> logHistory_;  // natural logarithms of history_, entry by entry
  std::deque<Spectrum> smoothedHistory_;
  Spectrum zero_;
  Spectrum zeroLog_;  // its logarithms: minus infinity
  Spectrum timeSmoothed_;
  Spectrum smoothed_;
  Spectrum geometric_;
  Spectrum melodyWeight_;
  int track3Switch_ = 1;
  int usefulBins_ = 0;  // L: bins 1 .. L - 1 are separated
  std::shared_ptr<WaveformData> data_;
};

}  // namespace Vesk::flow
