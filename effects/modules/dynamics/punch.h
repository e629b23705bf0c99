#pragma once
// "tso.punch": a transient shaper. Four peak followers in dB mark the attack (fast minus slow
// attack) and the decay (long minus short release) of a sound, each raised or lowered by its amount.
#include <cstdint>

#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/sliding_extremum.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

class Punch : public Module {
 public:
  enum Param { kPunch = 0, kBody, kResponse, kFocus };

  Punch();

  std::string_view id() const override { return "tso.punch"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Punch"; }
  int category() const override { return int(ModuleCategory::Dynamics); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  struct Follower {
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float level = -100.0f;
    void step(float c) { level = c + (level - c) * (c > level ? attackCoeff : releaseCoeff); }
  };

  void setFollowerTimes(float response);
  void setFocus(float hz);
  void processPiece(float* const* channels, int numChannels, int numSamples);

  double sampleRate_ = 48000.0;
  OnePoleSmoother punchDb_, bodyDb_;
  LogSmoother response_, focus_;
  Follower fast_, slowAttack_, shortRelease_, longRelease_;
  SvfCoeffs focusCoeffs_;
  bool focusEngaged_ = false;
  SvfState focusState_[2];
  SlidingExtremum<Extremum::Maximum> peakWindow_;
  int windowLength_ = 1;
  float gainDb_ = 0.0f;
  float gainCoeff_ = 0.0f;
  float linearGain_ = 1.0f;
  float maxGainStep_ = 0.009f;
  int denormalCounter_ = 0;
};

}  // namespace tso
