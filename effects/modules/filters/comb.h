#pragma once
// "tso.comb": a feed-forward comb that adds a copy delayed by one period of the spacing frequency,
// in phase or inverted, per channel or as a complementary pair across the channels.
#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/module.h"

namespace tso {

class Comb : public Module {
 public:
  enum Param { kAmount = 0, kSpacing = 1, kRoot = 2, kStereo = 3 };

  Comb();

  std::string_view id() const override { return "tso.comb"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Comb"; }
  int category() const override { return int(ModuleCategory::Filter); }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  struct Targets {
    float amount;
    float spacing;
    float leftDirect, rightDirect, leftFromMid, rightFromMid;
  };
  Targets makeTargets() const;
  void retarget();
  void processPiece(float* const* channels, int numChannels, int numSamples);
  void updateDelay();

  double sampleRate_ = 48000.0;
  double maxDelay_ = 2400.0;
  double delay_ = 96.0;
  DelayLine lines_[2];
  LinearRamp amount_;
  LogSmoother spacing_;
  LinearRamp leftDirect_, rightDirect_, leftFromMid_, rightFromMid_;
};

}  // namespace tso
