#pragma once
// "tso.phaser": chains of first-order all-pass stages whose break frequencies sweep around a centre
// under the tempo-synced (or free) LFO, with feedback, a spread between the stages, a stereo phase
// offset between the channels' LFOs and a positive or negative mix. A new number of notches
// crossfades to a second set of chains.
#include <cstdint>

#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/tempo_lfo.h"
#include "effects/modules/module.h"

namespace tso {

class Phaser : public Module {
 public:
  enum Param {
    kAmount = 0, kCenterHz, kRangeOct, kCycle, kSpeedHz, kShape, kNotches, kSpacing, kFeedback, kStereoDeg, kStartDeg,
    kPolarity,
  };

  Phaser();

  std::string_view id() const override { return "tso.phaser"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Phaser"; }
  int category() const override { return int(ModuleCategory::Modulation); }
  int variantClass() const override { return 1; }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

 private:
  static constexpr int kMaxStages = 12;

  struct Chain {
    std::int32_t stages = 2;
    float state[kMaxStages] = {};
    float coeff[kMaxStages] = {};
    float step[kMaxStages] = {};
    float lastOut = 0.0f;
  };

  int notchCount() const;
  TempoLfoSettings lfoSettings() const;
  float centreHz(float lfo, float rangeOct, float centreLog2) const;
  void setCoefficients(Chain& chain, float centre, float spacing, bool snap) const;
  float runChain(Chain& chain, float x, float feedback) const;
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  double sampleRate_ = 48000.0;
  OnePoleSmoother amountGlide_, rangeGlide_, feedbackGlide_, stereoGlide_;
  LogSmoother centreGlide_, spacingGlide_;
  LinearRamp polarityRamp_;
  TempoLfo lfo_;
  Chain chains_[2][2];  // [set][channel]
  std::int32_t activeSet_ = 0;
  std::int32_t crossfadeLength_ = 960;
  std::int32_t crossfadeLeft_ = 0;
  std::uint64_t controlCounter_ = 0;
  bool firstUpdate_ = true;
  float lastCentre_[2] = {700.0f, 700.0f};
  std::int32_t denormalCounter_ = 0;
};

}  // namespace tso
