#pragma once
// Splits up to two channels into 1 to 5 bands with fourth-order Linkwitz-Riley crossovers whose
// frequencies glide; the band sum is the input through the all-passes of every crossover, and
// matchPhase gives another signal that same phase so the two mix without comb filtering.
#include <cstdint>

#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/svf.h"

namespace tso {

class BandFilterBank {
 public:
  static constexpr int kMaxBands = 5;
  static constexpr int kMaxCrossovers = kMaxBands - 1;

  BandFilterBank();

  void prepare(double rate, double smoothingMs);
  void clear();
  void setBandCount(int n);
  int bandCount() const { return bandCount_; }
  void setCrossover(int index, float hz);
  void snapCrossover(int index, float hz);
  float crossoverHz(int index) const;

  // output[band * 2 + channel] receives numSamples samples of that band, from index 0.
  void split(const float* const* input, int numChannels, int numSamples, float* const* output);
  void matchPhase(float* const* channels, int numChannels, int numSamples);

 private:
  void updateCrossovers();
  bool gliding() const;
  void glide();
  void flushStates();
  void matchPhaseStill(float* const* channels, int count, int numSamples);

  double sampleRate_ = 48000.0;
  float topHz_ = 20000.0f;
  std::int32_t bandCount_ = 2;
  LogSmoother crossovers_[kMaxCrossovers];
  float crossoverLog2_[kMaxCrossovers] = {};
  SvfCoeffs coeffs_[kMaxCrossovers];
  SvfState splitState_[2][kMaxCrossovers][3];
  SvfState compState_[2][kMaxBands][kMaxCrossovers];
  SvfState phaseState_[2][kMaxCrossovers];
  std::int32_t flushCounter_ = 0;
};

}  // namespace tso
