#pragma once
// "tso.reverb": algorithmic reverberation around the network of ReverbNetwork: parameters and their
// smoothing, a control tick every 16 samples (decay design, filters, room-scale changes faded out
// and in), send or crossfade mix laws, freeze, width, low- and high-cut filters on the wet signal,
// and a sleep while the input is silent, so an idle reverb costs a comparison per sample.
#include <cstdint>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"
#include "effects/modules/delay_reverb/reverb_network.h"

namespace tso {

// A two-channel state-variable filter section.
struct ReverbSvf {
  double sampleRate = 48000.0;
  SvfCoeffs coeffs;
  SvfState states[2];
};

class Reverb : public Module {
 public:
  enum Param {
    kMix = 0, kTail, kSpread, kFilter, kFreeze, kAir, kBody, kScale, kReflections, kPredelay, kPredelayBeats,
    kLowCut, kHighCut, kMotion, kMixLaw,
  };

  Reverb();

  std::string_view id() const override { return "tso.reverb"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Reverb"; }
  int category() const override { return int(ModuleCategory::Space); }
  int variantClass() const override { return 1; }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // Dry and wet gains of a mix value under the send (false) or crossfade (true) law.
  static void mixLawGains(float mix, bool crossfade, float& dry, float& wet);

  bool sleeping() const { return sleeping_; }
  const ReverbNetwork& network() const { return network_; }
  float highCutHz() const { return highCutGlide_.linearValue; }
  float lowCutHz() const { return lowCutGlide_.linearValue; }
  float highCutQ() const { return highQGlide_.value; }
  float lowCutQ() const { return lowQGlide_.value; }
  float inputGain() const { return inputGain_; }

 private:
  // The pre-delay in milliseconds at a tempo, at most 1000.
  float predelayMs(double bpm) const;
  void clearTank();
  void updateMixGains();
  void updateReflectionGains();
  void retargetFilters();
  void controlTick();
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  double sampleRate_ = 48000.0;
  std::uint64_t sampleCounter_ = 0;
  bool sleeping_ = true;
  std::int32_t silentCount_ = 0;
  std::int32_t holdSamples_ = 4800;
  ReverbNetwork network_;
  ReverbSvf lowCutFilter_, highCutFilter_;
  LinearRamp mixRamp_, spreadRamp_, reflectionsRamp_, freezeRamp_, fadeRamp_;
  OnePoleSmoother predelayGlide_, motionGlide_;
  LogSmoother tailGlide_, airGlide_, bodyGlide_, lowCutGlide_, highCutGlide_;
  OnePoleSmoother lowQGlide_, highQGlide_;
  bool crossfadeLaw_ = false;
  float dryGain_ = 1.0f;
  float inputGain_ = 0.0f;
  float earlyGain_ = 0.0f;
  float lateGain_ = 1.0f;
  float requestedScale_ = 1.0f;
  bool rescalePending_ = false;
  bool rescaleDone_ = false;
  double lastBpm_ = 120.0;
};

}  // namespace tso
