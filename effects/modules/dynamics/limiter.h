/*
 * Declares the limiter module and the state that has to outlive a call: the settings latched by
 * reset, the delay lines and detector history, the envelope with its smoothing, and gains cached
 * beside the dB values they came from. The signal arrays are two channels wide, so at most two
 * channels may reach the private methods. prepare has to run before process for the delays and
 * coefficients to fit the sample rate.
 */
#pragma once
// "tso.limiter": a look-ahead peak limiter with optional inter-sample peak detection and an
// oversampled soft clipper; it reports the latency of its look-ahead, true-peak delay and
// oversampler.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/sliding_extremum.h"
#include "effects/modules/module.h"

namespace tso {

class Limiter : public Module {
 public:
  enum Param { kDrive = 0, kCeiling, kTrim, kRelease, kHold, kLookahead, kTruePeak, kSoftClip, kSoftClipKnee };

  Limiter();
  ~Limiter() override;

  std::string_view id() const override { return "tso.limiter"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Limiter"; }
  int category() const override { return int(ModuleCategory::Dynamics); }
  int variantClass() const override;
  int latencySamples() const override { return latency_.load(std::memory_order_relaxed); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  // Longest run processSubBlock accepts; it sizes the scratch arrays and the oversamplers alike.
  static constexpr int kSubBlock = 64;

  struct MovingAverage {
    std::vector<float> buffer;
    int length = 1;
    int index = 0;
    // How many of the last length values are not zero; when it reaches 0, push clears sum.
    int nonZero = 0;
    double sum = 0.0;
    float push(float x);
    void clear(int newLength);
  };

  int lookaheadSamplesFor(float ms) const;
  bool latencySettingsChanged() const;
  float releaseCoeffFor(double ms) const;
  float detect(const float* samples, int numChannels);
  void processPiece(float* const* channels, int numChannels, int numSamples);
  void processSubBlock(float* const* channels, int numChannels, int offset, int length);

  double sampleRate_ = 48000.0;
  int lookahead_ = 48;
  int truePeakDelay_ = 8;
  int totalDelay_ = 56;
  // Atomic so that latencySamples can be called from another thread than reset, which stores it.
  // No other data is published through it, so relaxed order is enough.
  std::atomic<int> latency_{48};
  bool truePeakOn_ = true;
  int interpolationFactor_ = 4;
  // Borrowed from one of the two owners below; null when the soft clipper was off at the last
  // reset.
  juce::dsp::Oversampling<float>* activeOversampler_ = nullptr;
  std::unique_ptr<juce::dsp::Oversampling<float>> oversampler2_;
  std::unique_ptr<juce::dsp::Oversampling<float>> oversampler4_;
  OnePoleSmoother driveDb_, ceilingDb_, outputDb_, softnessDb_;
  LogSmoother release_;
  LinearRamp softClipMix_;
  float releaseCoeff_ = 0.0f;
  float holdMs_ = 2.0f;
  int holdSamples_ = 0;
  float scratchCeilingDb_[kSubBlock] = {};
  float scratchOutputDb_[kSubBlock] = {};
  float scratchThreshold_[kSubBlock] = {};
  float scratchCeiling_[kSubBlock] = {};
  float scratchMix_[kSubBlock] = {};
  DelayLine lines_[2];
  // Twice the 16 taps, since detect writes each sample into both halves.
  float truePeakHistory_[2][32] = {};
  int truePeakPosition_ = 0;
  float previousPeak_ = 0.0f;
  float interpolation_[3][16] = {};
  SlidingExtremum<Extremum::Minimum> gainWindow_;
  float envelopeDb_ = 0.0f;
  MovingAverage average1_, average2_;
  float onePole1_ = 0.0f;
  float onePole2_ = 0.0f;
  float onePoleCoeff_ = 0.0f;
  float lastClipped_[2] = {};
  bool clipped_[2] = {};
  float driveGain_ = 1.0f;
  float lastDriveDb_ = 0.0f;
  float outputGain_ = 1.0f;
  float lastOutputDb_ = 0.0f;
  float finalLevel_ = 1.0f;
  float lastFinalDb_ = 0.0f;
};

}  // namespace tso
