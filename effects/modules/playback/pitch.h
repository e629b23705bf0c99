#pragma once
// "tso.pitch": a time-domain pitch shifter. Hann-windowed grains read the recent input at the pitch
// ratio; in "aligned", two grains overlap and each new grain is placed by a normalised
// cross-correlation search on a decimated copy of the input, so it continues the waveform of the
// grain playing; in "grain", four overlap and "scatter" adds random position and detune. The
// transposition glides, a low-pass guards against aliasing above an octave up, settings changes
// crossfade between two grain banks, and near zero transposition the module fades to the input.
#include <cstdint>
#include <vector>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/module.h"

namespace tso {

class Pitch : public Module {
 public:
  enum Param { kSemis = 0, kFine, kGlide, kCharacter, kWindow, kScatter, kSnap, kMix };

  Pitch();

  std::string_view id() const override { return "tso.pitch"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Pitch"; }
  int category() const override { return int(ModuleCategory::Pitch); }
  int variantClass() const override { return paramValue(kCharacter) >= 0.5f ? 1 : 0; }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The transposition the parameters ask for, in semitones.
  float transposeTarget() const;
  bool fullyDry() const { return fullyDry_; }
  int decimation() const { return decimation_; }
  int correlationLength() const { return correlationLength_; }
  double windowSamples() const { return banks_[activeBank_].window; }
  int voices() const { return banks_[activeBank_].voices; }

 private:
  struct GrainBank {
    static constexpr int kMaxVoices = 4;
    std::int32_t voices = 2;
    std::int32_t grain = 0;
    double window = 2880.0;
    double inverseWindow = 1.0 / 2880.0;
    float gainNorm = 1.0f;
    double masterPhase = 0.0;
    double phase[kMaxVoices] = {};
    double delay[kMaxVoices] = {};
    double speed[kMaxVoices] = {1.0, 1.0, 1.0, 1.0};
    std::int32_t unityRestarts = 0;
  };

  bool nearUnity(float transpose) const;
  void updateFilter(double ratio);
  void setupBank(GrainBank& bank, bool grain, float windowMs) const;
  void startVoices(GrainBank& bank, double ratio) const;
  void restartVoice(GrainBank& bank, int voice, double ratio, float semis, float target, bool unityBlock, float scatter);
  double alignedDelay(double reference, double lo, double hi);
  void render(GrainBank& bank, double ratio, float semis, float target, bool unityBlock, float scatter, float wet[2],
              int numChannels);
  void processPiece(float* const* channels, int numChannels, int numSamples);

  double sampleRate_ = 48000.0;
  double maxDelay_ = 0.0;
  double searchRange_ = 576.0;
  int decimation_ = 4;
  int correlationLength_ = 120;
  DelayLine lines_[2];
  std::vector<float> ring_;
  std::uint64_t ringMask_ = 0;
  std::uint64_t ringCount_ = 0;
  std::uint64_t inputCounter_ = 0;
  float decimationState_ = 0.0f;
  float decimationCoeff_ = 0.0f;
  std::vector<float> scratch_;
  SvfCoeffs filter_;
  SvfState filterStates_[2];
  float filterAmount_ = 0.0f;
  float filterStep_ = 0.0f;
  OnePoleSmoother transposeGlide_;
  float lastGlide_ = -1.0f;
  float cachedSemis_ = 0.0f;
  double ratio_ = 1.0;
  LinearRamp mixRamp_, scatterRamp_;
  GrainBank banks_[2];
  int activeBank_ = 0;
  bool crossfading_ = false;
  float crossfadePos_ = 0.0f;
  float crossfadeStep_ = 0.0f;
  int grainMode_ = 0;
  float windowMs_ = 60.0f;
  float dryFade_ = 1.0f;
  float dryStep_ = 0.0f;
  bool fullyDry_ = true;
  std::uint32_t seed_ = 0x5eed1234u;
  std::uint64_t grainCounter_ = 0;
  int denormalCounter_ = 0;
};

}  // namespace tso
