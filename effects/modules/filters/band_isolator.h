#pragma once
// "tso.isolator": a three-band DJ isolator. Linkwitz-Riley crossovers split the signal, each band is
// cut, killed or boosted, and in "fx_band" mode what is cut is filled in from the same band of a
// second signal (the rack's delayed chain input).
#include <cstdint>
#include <vector>

#include "effects/modules/dsp/band_filter_bank.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/module.h"

namespace tso {

struct IsolatorTargets {
  float lowGain;
  float midGain;
  float highGain;
  float amount;
  float fxMode;
  float crossoverLowHz;
  float crossoverHighHz;
};

class BandIsolator : public Module {
 public:
  enum Param {
    kLowCut = 0, kMidCut, kHighCut, kLowKill, kMidKill, kHighKill, kLowBoost, kMidBoost, kHighBoost, kAmount,
    kCrossoverLow, kCrossoverHigh, kCurve, kMode
  };

  BandIsolator();

  std::string_view id() const override { return "tso.isolator"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Band Isolator"; }
  int category() const override { return int(ModuleCategory::Filter); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  void processWithFx(float* const* channels, float* const* fxChannels, int numChannels, int numSamples);
  void matchPhase(float* const* channels, int numChannels, int numSamples);

  IsolatorTargets makeTargets() const;
  // The targets' crossover frequencies only (the gains are left 0).
  IsolatorTargets crossoverTargets() const;
  // The gain of a cut fraction x (0..1) on the "iso" or the "eq" curve.
  static float cutGain(float x, bool eqCurve);

 private:
  void applyTargets(const IsolatorTargets& targets);
  void applyCrossovers(const IsolatorTargets& targets);
  void processPieces(float* const* channels, float* const* fxChannels, int numChannels, int offset, int numSamples);
  void processPiece(float* const* channels, float* const* fxChannels, int numChannels, int offset, int length);

  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 0;
  bool fxSynced_ = false;
  float crossoverLowHz_ = 0.0f;
  float crossoverHighHz_ = 0.0f;
  BandFilterBank mainBank_;
  BandFilterBank fxBank_;
  LinearRamp lowGain_, midGain_, highGain_;
  LinearRamp amount_;
  LinearRamp fxMode_;
  std::vector<float> scratch_;
  float* bandBuffers_[12] = {};
  BandFilterBank phaseBank_;
};

}  // namespace tso
