/*
 * Works out a gain in dB from the input level and applies it to the same samples in place. A
 * sample passes through the optional key filter, squaring, the detector mix, the static curve and
 * an envelope follower; drive and makeup are then added and the dry signal blended in. setSettings
 * mostly sets glide targets, reset jumps to them and starts a short warm-up, and updateControl
 * refreshes the slower coefficients every 16 samples. prepare has to run first, since smoothers
 * and time constants depend on the sample rate.
 */
#include "effects/modules/dynamics/dynamics_processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"

namespace tso {

namespace {

constexpr double kSmoothingMs = 20.0;

// The soft knee of width k around 0: 0 below -k/2, quadratic inside, the input above.
inline float knee(float u, float k) {
  const float h = k * 0.5f;
  if (u <= -h) return 0.0f;
  // With a width of 6 this gives 9 / 12 = 0.75 at u = 0 and meets the straight line at u = 3. A
  // width of 0 does not get here, so there is no division by zero.
  if (u < h) return (u + h) * (u + h) / (2.0f * k);
  return u;
}

}  // namespace

// Sums the gain changes of both branches. With threshold -18, slope 1/3 and no knee, a level of -6
// is 12 dB over and gets -2/3 * 12 = -8 dB. Below the lower level, a ratio under 1 gives a
// positive d (lift) and one above 1 a negative d (expansion).
float DynamicsProcessor::staticGainDb(float x, const Curve& c) {
  const float upper = (c.slope - 1.0f) * knee(x - c.threshold, c.knee);
  if (c.lowerRatio == 1.0f) return upper;
  const float d = (1.0f - c.lowerRatio) * knee(c.lowerLevel - x, c.knee);
  if (d > 0.0f) {
    // Fades the lift out over the 6 dB below the floor with a smoothstep, so noise is not raised:
    // for a floor of -65 it is full at -65, half at -68 and gone at -71.
    const float w = std::clamp((x - (c.liftFloor - 6.0f)) * 0.16666667f, 0.0f, 1.0f);
    return upper + w * w * (3.0f - 2.0f * w) * std::min(c.liftMax, d);
  }
  return upper + std::max(-c.expandRange, d);
}

void DynamicsProcessor::prepare(double sampleRate) {
  sampleRate_ = sampleRate;
  for (OnePoleSmoother* s : {&threshold_, &slope_, &lowerLevel_, &knee_, &liftMax_, &liftFloor_, &expandRange_,
                             &drive_, &makeup_, &autoMakeup_, &autoMakeupRef_})
    s->prepare(sampleRate, kSmoothingMs, 1e-5f);
  for (LogSmoother* s : {&lowerRatio_, &attack_, &release_, &keyCutoff_}) s->prepare(sampleRate, kSmoothingMs, 1e-4f);
  blend_.prepare(sampleRate, 20.0);
  detectorMix_.prepare(sampleRate, 5.0);
  rmsCoeff_ = float(std::exp(-1.0 / (0.01 * sampleRate)));
  meanSquare_[0] = meanSquare_[1] = 0.0f;
  resetKeyFilter(0.0f);
  for (EnvelopeFollower& f : followers_) f.prepare(sampleRate);
  // Recomputes the RMS coefficient for the new sample rate, which reset does not do; reset then
  // drops any glide this starts.
  setSettings(settings_);
  reset();
}

float DynamicsProcessor::attackTarget() const {
  float attack = std::max(0.001f, settings_.attackMs);
  // The instant detector is the peak detector with its attack capped at 0.05 ms.
  if (settings_.detector == 2) attack = std::min(attack, 0.05f);
  return attack;
}

void DynamicsProcessor::setSettings(const DynamicsSettings& s) {
  rmsCoeff_ = float(std::exp(-1.0 / (double(std::max(s.rmsWindowMs, 0.01f)) * 0.001 * sampleRate_)));
  settings_ = s;
  threshold_.setTarget(s.thresholdDb);
  slope_.setTarget(std::clamp(s.slope, 0.0f, 1.0f));
  lowerLevel_.setTarget(s.lowerLevelDb);
  lowerRatio_.setTargetIfChanged(std::clamp(s.lowerRatio, 1.0f / 64.0f, 64.0f));
  knee_.setTarget(std::max(0.0f, s.kneeDb));
  liftMax_.setTarget(std::max(0.0f, s.liftMaxDb));
  liftFloor_.setTarget(s.liftFloorDb);
  expandRange_.setTarget(std::max(0.0f, s.expandRangeDb));
  drive_.setTarget(s.driveDb);
  makeup_.setTarget(s.makeupDb);
  autoMakeupRef_.setTarget(s.autoMakeupRefDb);
  autoMakeup_.setTarget(std::clamp(s.autoMakeup, 0.0f, 1.0f));
  attack_.setTargetIfChanged(attackTarget());
  release_.setTargetIfChanged(std::max(0.001f, s.releaseMs));
  blend_.setTarget(std::clamp(s.blend, 0.0f, 1.0f));
  detectorMix_.setTarget(s.detector == 1 ? 1.0f : 0.0f);
  float keyHz = s.keyHighPassHz;
  // Filter memory is cleared only when the filter comes on from off; doing so while it runs would
  // make the detected level jump.
  if (keyHz > 10.0f && !keyActive_) {
    keyState_[0] = keyState_[1] = {};
    keyActive_ = true;
  }
  // Switching off glides the cutoff down to 10 Hz first, and updateControl drops the filter on
  // arrival. The negated test also sends a NaN to 10.
  if (!(keyHz > 10.0f)) keyHz = 10.0f;
  keyCutoff_.setTargetIfChanged(keyHz);
  for (EnvelopeFollower& f : followers_) f.setTwoStage(s.smoothRelease != 0);
}

// Jumps to the stored settings with the same limits as setSettings; a limit changed in one has to
// change in the other.
void DynamicsProcessor::reset() {
  const DynamicsSettings& s = settings_;
  threshold_.snap(s.thresholdDb);
  slope_.snap(std::clamp(s.slope, 0.0f, 1.0f));
  lowerLevel_.snap(s.lowerLevelDb);
  lowerRatio_.snap(std::clamp(s.lowerRatio, 1.0f / 64.0f, 64.0f));
  knee_.snap(std::max(0.0f, s.kneeDb));
  liftMax_.snap(std::max(0.0f, s.liftMaxDb));
  liftFloor_.snap(s.liftFloorDb);
  expandRange_.snap(std::max(0.0f, s.expandRangeDb));
  drive_.snap(s.driveDb);
  makeup_.snap(s.makeupDb);
  autoMakeupRef_.snap(s.autoMakeupRefDb);
  autoMakeup_.snap(std::clamp(s.autoMakeup, 0.0f, 1.0f));
  attack_.snap(attackTarget());
  release_.snap(std::max(0.001f, s.releaseMs));
  blend_.snap(std::clamp(s.blend, 0.0f, 1.0f));
  detectorMix_.snap(s.detector == 1 ? 1.0f : 0.0f);
  meanSquare_[0] = meanSquare_[1] = 0.0f;
  resetKeyFilter(s.keyHighPassHz);
  for (EnvelopeFollower& f : followers_) {
    f.snap(0.0f);
    f.setTwoStage(s.smoothRelease != 0);
  }
  controlCounter_ = 0;
  // The warm-up lasts two RMS windows but at least 10 ms: a 10 ms window gives 20 ms, or 960
  // samples at 48 kHz.
  warmupLeft_ = std::max(1, roundHalfAway(double(std::max(2.0f * s.rmsWindowMs, 10.0f)) * 0.001 * sampleRate_));
  warmupPeak_[0] = warmupPeak_[1] = 0.0f;
  warmupSum_[0] = warmupSum_[1] = 0.0;
  warmupCount_ = 0;
}

void DynamicsProcessor::resetKeyFilter(float cutoffHz) {
  keyState_[0] = keyState_[1] = {};
  keyCutoff_.snap(std::max(cutoffHz, 10.0f));
  keyActive_ = cutoffHz > 10.0f;
  computeKeyCoeffs();
}

void DynamicsProcessor::computeKeyCoeffs() {
  const double fc = std::max(double(keyCutoff_.linearValue), 0.001);
  // The cutoff is kept just under half the sample rate, where the tangent would run off to
  // infinity.
  const double g = std::tan(std::numbers::pi * std::min(fc, 0.499 * sampleRate_) / sampleRate_);
  const double a1 = 1.0 / ((g + 1.41421356474619) * g + 1.0);
  const double a2 = a1 * g;
  keyCoeffs_.k = 1.4142135f;
  keyCoeffs_.a1 = float(a1);
  keyCoeffs_.a2 = float(a2);
  keyCoeffs_.a3 = float(a2 * g);
  // Mix weights 1, -k, -1 take the band and low parts away from the input, leaving the high-pass.
  keyCoeffs_.m0 = 1.0f;
  keyCoeffs_.m1 = -1.4142135f;
  keyCoeffs_.m2 = -1.0f;
}

// Runs once per 16 samples, so each skip covers 16 steps; both must agree with the mask of 15 in
// process. A reset zeroes the counter, so the followers get their times before their first step.
void DynamicsProcessor::updateControl() {
  attack_.skip(16);
  release_.skip(16);
  for (EnvelopeFollower& f : followers_) f.setTimes(attack_.linearValue, release_.linearValue);
  if (keyActive_) {
    if (keyCutoff_.moving) {
      keyCutoff_.skip(16);
      computeKeyCoeffs();
    }
    if (!keyCutoff_.moving && keyCutoff_.linearTarget <= 10.0f) keyActive_ = false;
  }
  for (SvfState& s : keyState_) {
    s.s1 = flushTiny(s.s1);
    s.s2 = flushTiny(s.s2);
  }
}

// Values follow the field order of Curve. The lower level is capped again here because it and the
// threshold glide separately.
DynamicsProcessor::Curve DynamicsProcessor::smoothedCurve() const {
  return {threshold_.value,   slope_.value, std::min(lowerLevel_.value, threshold_.value), lowerRatio_.linearValue,
          knee_.value,        liftMax_.value, liftFloor_.value, expandRange_.value};
}

void DynamicsProcessor::process(float* const* channels, int numChannels, int numSamples) {
  const int n = std::min(numChannels, 2);
  if (n < 1 || numSamples < 1) return;
  // Independent gains need two channels; mono falls back to the first follower.
  const bool independent = settings_.stereoLink == 2 && n == 2;
  for (int i = 0; i < numSamples; ++i) {
    if (controlCounter_ == 0) updateControl();
    controlCounter_ = (controlCounter_ + 1) & 15;
    for (OnePoleSmoother* s : {&threshold_, &slope_, &lowerLevel_, &knee_, &liftMax_, &liftFloor_, &expandRange_,
                               &drive_, &makeup_, &autoMakeup_, &autoMakeupRef_})
      s->next();
    lowerRatio_.next();
    const float b = blend_.next();
    const float l = detectorMix_.next();
    const Curve curve = smoothedCurve();
    const float drive = drive_.value;
    float totalMakeup = makeup_.value;
    const float z = autoMakeup_.value;
    // Auto makeup undoes the curve's gain at the reference level. A threshold of -18 at 3:1 takes
    // 4 dB off at -12, so 100% adds 4 dB; the clamp limits this to 24 dB either way.
    if (z != 0.0f) totalMakeup += z * std::clamp(-staticGainDb(autoMakeupRef_.value, curve), -24.0f, 24.0f);
    const bool warm = warmupLeft_ > 0;
    if (warm) ++warmupCount_;

    float detected[2] = {0.0f, 0.0f};
    for (int j = 0; j < n; ++j) {
      float s = channels[j][i];
      if (keyActive_) s = svfStep(keyCoeffs_, keyState_[j], s);
      const float m = s * s;
      float& q = meanSquare_[j];
      if (!warm) {
        // The mean is updated even when the peak detector is selected, so a crossfade to RMS
        // starts from a current value.
        q = m + rmsCoeff_ * (q - m);
        if (std::fabs(q) < 1e-15f) q = 0.0f;
        detected[j] = l == 0.0f ? m : (l == 1.0f ? q : m + l * (q - m));
      } else {
        warmupPeak_[j] = std::max(warmupPeak_[j], m);
        warmupSum_[j] += double(m);
        // A plain mean since the reset gives a usable level from the first sample, and the value
        // left in q seeds the running average afterwards.
        q = float(warmupSum_[j] / double(warmupCount_));
        detected[j] = warmupPeak_[j] + l * (q - warmupPeak_[j]);
      }
    }

    float gainDb[2];
    if (independent) {
      for (int j = 0; j < 2; ++j) {
        const float target = staticGainDb(powerToDb(detected[j]) + drive, curve);
        // Jumping to the target during the warm-up means audio that starts loud is reduced at
        // once, not after the attack time.
        if (warm)
          followers_[j].snap(target);
        else
          followers_[j].step(target);
        gainDb[j] = followers_[j].gainDb;
      }
    } else {
      float v = detected[0];
      // Levels are powers here, so the mean is one of energies, not of dB values.
      if (n == 2) v = settings_.stereoLink == 1 ? (detected[0] + detected[1]) * 0.5f : std::max(detected[0], detected[1]);
      const float target = staticGainDb(powerToDb(v) + drive, curve);
      if (warm)
        followers_[0].snap(target);
      else
        followers_[0].step(target);
      gainDb[0] = gainDb[1] = followers_[0].gainDb;
    }
    if (warm) --warmupLeft_;

    for (int j = 0; j < n; ++j) {
      // Drive raises the detected level above and the gain here, which has the effect of boosting
      // the input ahead of the curve. The dry part of the blend stays undriven.
      const float gain = dbToGain(gainDb[j] + drive + totalMakeup);
      const float x = channels[j][i];
      const float y = x * gain;
      channels[j][i] = b == 1.0f ? y : (b == 0.0f ? x : (1.0f - b) * x + b * y);
    }
  }
}

}  // namespace tso
