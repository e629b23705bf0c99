/*
 * Mixes each channel with a copy of itself delayed by one period of the spacing frequency.
 * makeTargets turns the parameters into a wet amount and four routing gains, retarget hands them
 * to the ramps at the start of each stretch, and processPiece steps the ramps sample by sample.
 * The delay length follows the spacing smoother through updateDelay. prepare sizes the delay lines
 * and ends in reset, which snaps the smoothers and clears the lines, so it has to run before
 * process.
 */
#include "effects/modules/filters/comb.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kRootChoices = {"peak", "notch"};
constexpr std::array<std::string_view, 2> kStereoChoices = {"mono", "complementary"};

constexpr std::array<ParamSpec, 4> kParams = {{
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"spacing", "Spacing", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 500.0f, 1, {}},
    {"root", "Root", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kRootChoices},
    {"stereo", "Stereo", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kStereoChoices},
}};

}  // namespace

Comb::Comb() { loadDefaults(); }

std::span<const ParamSpec> Comb::params() const { return kParams; }

double Comb::tailSeconds() const {
  // With no feedback, the tail is a single delay period: 500 Hz gives 2 ms and 20 Hz the longest,
  // 50 ms.
  return paramValue(kAmount) > 0.0f ? 1.0 / std::max(20.0, double(paramValue(kSpacing))) : 0.0;
}

Comb::Targets Comb::makeTargets() const {
  // A positive sign puts peaks at multiples of the spacing, a negative one puts notches there.
  const float sign = paramValue(kRoot) >= 0.5f ? -1.0f : 1.0f;
  Targets t{paramValue(kAmount) * 0.01f, paramValue(kSpacing), sign, sign, 0.0f, 0.0f};
  if (paramValue(kStereo) >= 0.5f) {
    // The pair feeds the delayed mid to both sides with opposite signs, so one side's peaks are
    // the other's notches.
    t.leftDirect = t.rightDirect = 0.0f;
    t.leftFromMid = sign;
    t.rightFromMid = -sign;
  }
  return t;
}

void Comb::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  maxDelay_ = sampleRate / 20.0;
  const int capacity = int(std::ceil(maxDelay_)) + 4;
  for (DelayLine& line : lines_) line.prepare(capacity);
  amount_.prepare(sampleRate, 15.0);
  spacing_.prepare(sampleRate, 20.0, 1e-4f);
  for (LinearRamp* ramp : {&leftDirect_, &rightDirect_, &leftFromMid_, &rightFromMid_}) ramp->prepare(sampleRate, 10.0);
  reset();
}

void Comb::reset() {
  const Targets t = makeTargets();
  amount_.snap(t.amount);
  spacing_.snap(t.spacing);
  leftDirect_.snap(t.leftDirect);
  rightDirect_.snap(t.rightDirect);
  leftFromMid_.snap(t.leftFromMid);
  rightFromMid_.snap(t.rightFromMid);
  for (DelayLine& line : lines_) line.clear();
  // processPiece refreshes the delay only while the spacing moves, so a snapped value has to be
  // applied here.
  updateDelay();
}

void Comb::updateDelay() {
  // At 48 kHz a spacing of 500 Hz gives 96 samples.
  const double d = sampleRate_ / double(spacing_.linearValue);
  delay_ = std::max(2.0, std::min(d, maxDelay_));
}

void Comb::retarget() {
  const Targets t = makeTargets();
  amount_.setTarget(t.amount);
  spacing_.setTarget(t.spacing);
  leftDirect_.setTarget(t.leftDirect);
  rightDirect_.setTarget(t.rightDirect);
  leftFromMid_.setTarget(t.leftFromMid);
  rightFromMid_.setTarget(t.rightFromMid);
}

void Comb::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Comb::processPiece(float* const* channels, int numChannels, int numSamples) {
  retarget();
  const bool stereo = numChannels > 1;
  for (int i = 0; i < numSamples; ++i) {
    if (spacing_.moving) {
      spacing_.next();
      updateDelay();
    }
    const float g = amount_.next();
    const float ld = leftDirect_.next();
    const float rd = rightDirect_.next();
    const float lm = leftFromMid_.next();
    const float rm = rightFromMid_.next();
    const float xl = channels[0][i];
    // The lines are fed even at amount 0, so they already hold recent input when the amount rises.
    lines_[0].push(xl);
    const float xr = stereo ? channels[1][i] : 0.0f;
    if (stereo) lines_[1].push(xr);
    if (g == 0.0f) continue;
    const float dry = 1.0f - g * 0.5f;
    const float wet = g * 0.5f;
    const float cl = lines_[0].readCubic(delay_);
    if (!stereo) {
      // In mono, either ld or lm carries the sign once the ramps settle, so their sum serves both
      // stereo modes.
      channels[0][i] = dry * xl + wet * (ld + lm) * cl;
      continue;
    }
    const float cr = lines_[1].readCubic(delay_);
    const float mid = (cl + cr) * 0.5f;
    channels[0][i] = dry * xl + wet * (mid * lm + cl * ld);
    channels[1][i] = dry * xr + wet * (mid * rm + cr * rd);
  }
}

}  // namespace tso
