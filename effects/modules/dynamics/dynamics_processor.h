#pragma once
// The feed-forward dynamics processor behind the Compressor and the Contour: a gain computer in dB
// with a soft knee and an optional lift or expansion branch, peak/RMS/instant detection with a
// crossfade, a key high-pass, stereo linking, attack/release ballistics, automatic makeup and blend.
#include <cstdint>

#include "effects/modules/dsp/envelope_follower.h"
#include "effects/modules/dsp/linear_ramp.h"
#include "effects/modules/dsp/log_smoother.h"
#include "effects/modules/dsp/one_pole_smoother.h"
#include "effects/modules/dsp/svf.h"
#include "effects/modules/dynamics/dynamics_settings.h"

namespace tso {

class DynamicsProcessor {
 public:
  // The static curve's parameters, all in dB (lowerRatio is a factor).
  struct Curve {
    float threshold, slope, lowerLevel, lowerRatio, knee, liftMax, liftFloor, expandRange;
  };

  void prepare(double sampleRate);
  void setSettings(const DynamicsSettings& settings);
  void reset();
  void process(float* const* channels, int numChannels, int numSamples);

  static float staticGainDb(float levelDb, const Curve& curve);

 private:
  void updateControl();
  void resetKeyFilter(float cutoffHz);
  void computeKeyCoeffs();
  float attackTarget() const;
  Curve smoothedCurve() const;

  double sampleRate_ = 48000.0;
  DynamicsSettings settings_;
  OnePoleSmoother threshold_, slope_, lowerLevel_, knee_, liftMax_, liftFloor_, expandRange_, drive_, makeup_,
      autoMakeup_, autoMakeupRef_;
  LogSmoother lowerRatio_, attack_, release_;
  LinearRamp blend_;
  LinearRamp detectorMix_;
  float rmsCoeff_ = 0.0f;
  float meanSquare_[2] = {};
  SvfCoeffs keyCoeffs_;
  SvfState keyState_[2];
  LogSmoother keyCutoff_;
  bool keyActive_ = false;
  EnvelopeFollower followers_[2];
  std::int32_t controlCounter_ = 0;
  std::int32_t warmupLeft_ = 0;
  float warmupPeak_[2] = {};
  double warmupSum_[2] = {};
  std::int32_t warmupCount_ = 0;
};

}  // namespace tso
