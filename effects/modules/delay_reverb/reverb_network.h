#pragma once
// The signal network of the reverb: two pre-delay lines with a DC blocker, a diffuser of four
// stages of eight lines mixed by a Hadamard matrix (which also gives the early reflections), and a
// tank of eight prime-length lines with a Householder feedback matrix, slow random modulation of
// four lines and per-line three-band decay filters designed from three decay times. Everything is
// sized in prepare for the largest room scale and a one-second pre-delay; nothing allocates after.
#include <array>
#include <complex>
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"

namespace tso {

class ReverbNetwork {
 public:
  static constexpr int kLines = 8;
  static constexpr int kStages = 4;

  struct Output {
    float earlyL = 0.0f, earlyR = 0.0f, lateL = 0.0f, lateR = 0.0f;
  };

  // Sizes every line and the fixed filters for the rate; line contents are zero.
  void prepare(double sampleRate);
  // Diffuser and tank lengths for a room scale (clamped to [0.3, 1.6]); invalidates the design.
  void computeDelayLengths(double scale);
  // Clears every line and the tank's filter and DC blocker states.
  void clear();
  // Every modulation generator forgets its noise cell.
  void forgetModulationCells();

  // The decay filters' targets for a mid decay time T (s) and the low and high decay factors.
  void designDamping(float decaySeconds, float body, float air);
  // The output gain's target, interpolated with the decay coefficients.
  void setOutputGainTarget(float gain) { outputGain_.target = gain; }
  // Either jump to the targets, or head for them in 16 samples.
  void startInterpolation(bool jump);
  // One sample of interpolation; `land` sets the exact targets (the tick's last sample).
  void stepInterpolation(bool land);
  float outputGain() const { return outputGain_.current; }
  void flushDampingStates();

  // One sample through the network: inR is inL for a single channel; predelay in samples.
  Output process(float inL, float inR, float predelay, float inputGain, float motion, std::uint64_t sampleCounter);

  float appliedScale() const { return appliedScale_; }
  int tankLength(int line) const { return tankLength_[line]; }
  int diffuserLength(int stage, int line) const { return diffuserLength_[stage][line]; }
  // The decay filter's target {gain, lowShelf, highShelf} of a tank line.
  std::array<float, 3> dampingTarget(int line) const;
  // The shelf response in dB at probe 0 (150 Hz), 1 (1 kHz) or 2 (8 kHz) for extra gains a and b.
  float shelfResponseDb(int probe, float a, float b) const;

  // The design cache: inputs of the last design, -1 until one ran.
  struct DesignCache {
    bool valid = false;
    float tail = -1.0f, air = -1.0f, body = -1.0f, freeze = -1.0f, scale = -1.0f;
  };
  DesignCache& designCache() { return cache_; }

 private:
  struct Generator {
    double increment = 0.0;
    std::int64_t lastCell = -1;
    float value0 = 0.0f;
    float value1 = 0.0f;
  };
  struct Interpolated {
    float current = 0.0f, increment = 0.0f, target = 0.0f;
  };

  int msToSamples(double ms) const;
  float modulationNoise(int generator, std::uint64_t sampleCounter);

  double sampleRate_ = 48000.0;
  DelayLine predelay_[2];
  DelayLine diffuser_[kStages][kLines];
  std::int32_t diffuserLength_[kStages][kLines] = {};
  DelayLine tank_[kLines];
  std::int32_t tankLength_[kLines] = {};
  float state400_[kLines] = {};
  float state2500_[kLines] = {};
  float g400_ = 0.0f;
  float g2500_ = 0.0f;
  float dcPole_ = 0.0f;
  float dcGain_ = 1.0f;
  float dcPrevX_[2] = {0.0f, 0.0f};
  float dcPrevY_[2] = {0.0f, 0.0f};
  float appliedScale_ = 1.0f;
  std::complex<float> lowResponse_[3];
  std::complex<float> highResponse_[3];
  Interpolated gain_[kLines], lowShelf_[kLines], highShelf_[kLines];
  Interpolated outputGain_;
  DesignCache cache_;
  Generator generators_[4];
};

}  // namespace tso
