#pragma once
// "tso.freqshift": a single-sideband frequency shifter that moves every frequency by the same
// number of hertz. The analytic signal comes from an IIR Hilbert pair (two chains of six
// second-order all-passes, one set of coefficients per rate range); a quadrature oscillator shifts
// it. Spread turns the second channel's shift against the first; "cut" removes what a downward
// shift would fold through 0 Hz; an engage envelope makes the module transparent at 0 Hz.
#include <cstdint>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

class FreqShifter : public Module {
 public:
  enum Param { kHz = 0, kSpread, kFold, kMix };

  FreqShifter();

  std::string_view id() const override { return "tso.freqshift"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Frequency Shifter"; }
  int category() const override { return int(ModuleCategory::Pitch); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  static constexpr int kSections = 6;

  struct AllpassChain {
    double c[kSections] = {};
    double x1[kSections] = {}, x2[kSections] = {}, y1[kSections] = {}, y2[kSections] = {};
    double run(double x);
    void clear();
    void flush();
  };
  struct ChannelRecord {
    AllpassChain chainA, chainB;
    double previousInput = 0.0;
    float dcX1 = 0.0f, dcY1 = 0.0f;
    SvfState hpState[2];
  };

  void updateCutFilter(float shift, float spread);
  void processPiece(float* const* channels, int numChannels, int numSamples);

  std::int32_t checkCounter_ = 0;
  double sampleRate_ = 48000.0;
  float dcCoeff_ = 0.999f;
  float dcGain_ = 0.9995f;
  ChannelRecord channels_[2];
  SvfCoeffs hpCoeffs_[2][2];
  OnePoleSmoother shiftGlide_;
  LinearRamp spreadRamp_, mixRamp_, foldRamp_;
  double phase_ = 0.0;
  float engage_ = 0.0f;
  float engageStep_ = 0.0f;
  std::int64_t sampleCounter_ = 0;
};

}  // namespace tso
