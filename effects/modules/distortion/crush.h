#pragma once
// "tso.crush": a bit and sample-rate reducer. The input is band-limited ahead of the reduction,
// held at a lower rate at the exact crossing instants of a phase accumulator, quantised with
// level-dependent triangular dither, smoothed, thinned at the low end and mixed with the dry input.
// At an amount of 0 it goes idle and leaves the audio untouched.
#include <cstdint>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

class Crush : public Module {
 public:
  enum Param { kRateHz = 0, kBits, kDither, kPreFilter, kPostSmooth, kThinHz, kMix };

  Crush();

  std::string_view id() const override { return "tso.crush"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Crush"; }
  int category() const override { return int(ModuleCategory::Distortion); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  bool active() const { return active_; }

 private:
  struct ChannelState {
    SvfState pre, smooth, thin;
    float previous = 0.0f;
    float held = 0.0f;
  };

  float nextRandom();
  void updateLowPasses();
  void updateThin();
  void clearState();
  void retarget();
  void processPiece(float* const* channels, int numChannels, int numSamples);

  double sampleRate_ = 48000.0;
  bool active_ = false;
  double holdPhase_ = 0.0;
  float envelope_ = 0.0f;
  float riseCoeff_ = 0.0f;
  float fallCoeff_ = 0.0f;
  std::uint32_t noise_ = 0x9E3779B9u;
  SvfCoeffs preFilter_, smoothFilter_, thinFilter_;
  float thinAmount_ = 0.0f;
  ChannelState channels_[2];
  LogSmoother holdRate_, thinHz_;
  OnePoleSmoother bits_;
  LinearRamp dither_, preAmount_, smoothAmount_, amount_;
};

}  // namespace tso
