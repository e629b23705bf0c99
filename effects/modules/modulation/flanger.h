#pragma once
// "tso.flanger": a stereo flanger whose short delay sweeps in octaves around a centre under the
// tempo-synced LFO; the right channel can be offset in phase and delay (width). The feedback is
// DC-blocked, low-passed by the tone and softly limited; the wet signal can be inverted and
// compensated for strong regeneration; a wet low cut keeps the lows below it dry.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/dsp/tempo_lfo.h"
#include "effects/modules/module.h"

namespace tso {

class Flanger : public Module {
 public:
  enum Param {
    kAmount = 0, kPositionMs, kRegen, kWidth, kSweepOct, kCycle, kSpeedHz, kShape, kStartDeg, kToneHz, kPolarity,
    kRetrig, kDirection, kLowCutHz, kRegenComp,
  };

  Flanger();

  std::string_view id() const override { return "tso.flanger"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Flanger"; }
  int category() const override { return int(ModuleCategory::Modulation); }
  int variantClass() const override { return 1; }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  struct DcState {
    float x1 = 0.0f;
    float y1 = 0.0f;
  };

  TempoLfoSettings lfoSettings() const;
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  std::int32_t checkCounter_ = 0;
  double sampleRate_ = 48000.0;
  float maxDelay_ = 1920.0f;
  OnePoleSmoother amountGlide_, regenGlide_, widthGlide_, sweepGlide_;
  LogSmoother positionGlide_, toneGlide_, lowCutGlide_;
  LinearRamp polarityRamp_, lowCutRamp_;
  TempoLfo lfo_;
  DelayLine lines_[2];
  DcState dcState_[2];
  float toneState_[2] = {0.0f, 0.0f};
  SvfState dryCrossover_[2][3];
  SvfState wetCrossover_[2][3];
  float dcCoeff_ = 0.999f;
  float dcGain_ = 0.9995f;
  float toneCoeff_ = 0.5f;
  SvfCoeffs crossoverCoeffs_;
};

}  // namespace tso
