#pragma once
// "tso.echo": a stereo, tempo-synced feedback delay. The time comes from a table of beat lengths
// picked with one knob (with hysteresis), or from beats or milliseconds; a voicing routes the two
// lines (straight, bounce, dual, tape, spiral); the loop has colour, drive, a soft clipper, a DC
// blocker and a rotation; freeze makes it an endless loop; the wet signal has width, pan and a
// ducker. Time changes slew, jump with a crossfade or, in the tape voicings, glide with pitch bend.
#include <cstdint>

#include "effects/modules/dsp/delay_line.h"
#include "effects/modules/dsp/envelope_follower.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/step_selector.h"
#include "effects/modules/module.h"

namespace tso {

class Echo : public Module {
 public:
  enum Param {
    kTimeSelect = 0, kBeatTable, kBeats, kClock, kTimeMs, kRepeats, kBalance, kBalanceLaw, kSend, kVoicing,
    kCrossFeed, kWidth, kSkew, kColor, kDrive, kWobble, kGlideMs, kJumpFadeMs, kDucking, kDuckReleaseMs,
    kWetPan, kFreeze, kBounceStereo, kRotateDeg,
  };
  enum Voicing { kStraight = 0, kBounce = 1, kDual = 2, kTape = 3, kSpiral = 4 };

  Echo();

  std::string_view id() const override { return "tso.echo"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Echo"; }
  int category() const override { return int(ModuleCategory::Time); }
  int variantClass() const override { return paramValue(kVoicing) >= 2.5f ? 1 : 0; }
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The delay time in samples that the parameters ask for at a tempo (updates the beat selector).
  double computeDelay(double bpm);
  double targetDelaySamples() const { return targetDelay_; }
  double currentDelaySamples() const { return currentDelay_; }

 private:
  enum Routing { kLeftFromLeft = 0, kLeftFromRight, kRightFromLeft, kRightFromRight, kCrossBase, kCrossScale,
                 kDriveEnable, kDarkEnable, kRoutingCount };
  struct DcState {
    float x1 = 0.0f;
    float y1 = 0.0f;
  };

  int voicingParam() const;
  float repeatsLimit(int voicing) const;
  void routingTargets(int voicing, float bounceStereo, float out[kRoutingCount]) const;
  void balanceGains(float balance, float& dry, float& wet) const;
  void updateWidthMatrix(float width);
  void updateColour(float colour);
  float readLine(int channel, double delay) const;
  float readLagrange(int channel, double delay) const;
  void processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport);

  std::int32_t checkCounter_ = 0;
  double sampleRate_ = 48000.0;
  DelayLine lines_[2];
  double maxDelay_ = 0.0;
  StepSelector beatSelector_;
  std::int32_t beatTable_ = -1;
  double targetDelay_ = 24000.0;
  double currentDelay_ = 24000.0;
  double previousDelay_ = 24000.0;
  double jumpPos_ = 0.0;
  double jumpStep_ = 0.0;
  bool jumping_ = false;
  double glideVelocity_ = 0.0;
  double glideCoeff_ = 0.0;
  bool tapeMode_ = false;
  double wobblePhase_[3] = {0.0, 0.0, 0.0};
  LinearRamp balanceRamp_, sendRamp_, crossFeedRamp_, widthRamp_, wetPanRamp_, freezeRamp_;
  LinearRamp routing_[kRoutingCount];
  OnePoleSmoother repeatsGlide_, colourGlide_, driveGlide_, wobbleGlide_, skewGlide_;
  float colourLowState_[2] = {0.0f, 0.0f};
  float colourHighState_[2] = {0.0f, 0.0f};
  float darkState_[2] = {0.0f, 0.0f};
  float colourLowCoeff_ = 0.5f;
  float colourHighCoeff_ = 0.5f;
  float darkCoeff_ = 0.5f;
  float colourAmount_ = 0.0f;
  bool colourIsLow_ = true;
  DcState dcState_[2];
  float dcCoeff_ = 0.999f;
  float dcGain_ = 0.9995f;
  float widthMatrix_[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  EnvelopeFollower ducker_;
  float duckAttackMs_ = 3.0f;
  std::int32_t voicing_ = -1;
  float bounceStereo_ = 0.0f;
  bool synced_ = false;
};

}  // namespace tso
