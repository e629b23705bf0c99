/*
 * Raises or lowers the attacks and decays of a sound with one gain for all channels. Each sample's
 * peak, high-passed if the focus is engaged, goes through a moving maximum into dB and then into
 * four followers; the differences between them become a gain that is smoothed, limited in slope
 * and applied. prepare sets the constants that depend on the rate and ends in reset, which snaps
 * the smoothers and puts the followers at the -100 dB floor.
 */
#include "effects/modules/dynamics/punch.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<ParamSpec, 4> kParams = {{
    {"punch_db", "Punch", "dB", ParamKind::Decibels, -24.0f, 18.0f, 0.0f, 1, {}},
    {"body_db", "Body", "dB", ParamKind::Decibels, -24.0f, 18.0f, 0.0f, 1, {}},
    {"response", "Response", "x", ParamKind::Time, 0.25f, 4.0f, 1.0f, 0, {}},
    {"focus_hz", "Focus", "Hz", ParamKind::Frequency, 20.0f, 2000.0f, 20.0f, 0, {}},
}};

}  // namespace

Punch::Punch() {
  // Sized for the window in use before prepare, so an early process stays inside the rings.
  peakWindow_.prepare(std::size_t(windowLength_) + 2);
  loadDefaults();
}

std::span<const ParamSpec> Punch::params() const { return kParams; }

// A higher response shortens all times: at 2 the slow attack goes from 15 to 7.5 ms. Each pair
// shares one time and differs in the other, so its difference shows only the attack or only the
// decay.
void Punch::setFollowerTimes(float response) {
  const double m = 1.0 / double(std::clamp(response, 0.25f, 4.0f));
  auto coeff = [&](double ms) { return float(std::exp(-1.0 / (ms * m * 0.001 * sampleRate_))); };
  const double fastAttack = double(0.3f);
  fast_.attackCoeff = coeff(fastAttack);
  fast_.releaseCoeff = coeff(60.0);
  slowAttack_.attackCoeff = coeff(15.0);
  slowAttack_.releaseCoeff = coeff(60.0);
  shortRelease_.attackCoeff = coeff(fastAttack);
  shortRelease_.releaseCoeff = coeff(40.0);
  longRelease_.attackCoeff = coeff(fastAttack);
  longRelease_.releaseCoeff = coeff(300.0);
}

void Punch::setFocus(float hz) {
  focusEngaged_ = hz > 20.0f;
  // Computed even when not engaged, because processPiece steps the filter regardless; its state is
  // then current when the focus is raised.
  focusCoeffs_ = makeSvfCoeffs(int(SvfMode::Highpass), sampleRate_, std::max(20.0, double(hz)), 0.70710678, 0.0);
}

void Punch::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  punchDb_.prepare(sampleRate, 20.0, 1e-5f);
  bodyDb_.prepare(sampleRate, 20.0, 1e-5f);
  response_.prepare(sampleRate, 20.0, 1e-4f);
  focus_.prepare(sampleRate, 20.0, 1e-4f);
  gainCoeff_ = float(std::exp(-1.0 / (0.0002 * sampleRate)));
  // Largest change of the linear gain per sample, scaled so that the slope per second is equal at
  // all rates: 0.009 at 48 kHz, 0.0045 at 96 kHz.
  maxGainStep_ = float(0.009 * 48000.0 / sampleRate);
  // 576 samples at 48 kHz, more than the 480 between crests of a rectified 50 Hz tone, so the
  // level does not dip within a cycle.
  windowLength_ = std::max(1, roundHalfAway(0.012 * sampleRate));
  peakWindow_.prepare(std::size_t(windowLength_) + 2);
  reset();
}

void Punch::reset() {
  denormalCounter_ = 0;
  punchDb_.snap(paramValue(kPunch));
  bodyDb_.snap(paramValue(kBody));
  response_.snap(paramValue(kResponse));
  focus_.snap(paramValue(kFocus));
  setFollowerTimes(response_.linearValue);
  setFocus(focus_.linearValue);
  for (Follower* f : {&fast_, &slowAttack_, &shortRelease_, &longRelease_}) f->level = -100.0f;
  focusState_[0] = focusState_[1] = {};
  gainDb_ = 0.0f;
  linearGain_ = 1.0f;
  peakWindow_.clear();
}

void Punch::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Punch::processPiece(float* const* channels, int numChannels, int numSamples) {
  punchDb_.setTarget(paramValue(kPunch));
  bodyDb_.setTarget(paramValue(kBody));
  response_.setTarget(paramValue(kResponse));
  focus_.setTarget(paramValue(kFocus));
  for (int i = 0; i < numSamples; ++i) {
    if (++denormalCounter_ >= 64) {
      denormalCounter_ = 0;
      for (SvfState& s : focusState_) {
        s.s1 = flushTiny(s.s1);
        s.s2 = flushTiny(s.s2);
      }
    }
    if (response_.moving) setFollowerTimes(response_.next());
    if (focus_.moving) setFocus(focus_.next());
    const float punch = punchDb_.next();
    const float body = bodyDb_.next();

    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c) {
      const float x = channels[c][i];
      const float filtered = svfStep(focusCoeffs_, focusState_[c], x);
      peak = std::max(peak, std::fabs(focusEngaged_ ? filtered : x));
    }
    const float t = peakWindow_.push(peak, windowLength_);
    // The floor matches the followers' starting level and keeps log10 away from 0.
    const float level = t > 1e-5f ? 20.0f * std::log10(t) : -100.0f;
    slowAttack_.step(level);
    fast_.step(level);
    shortRelease_.step(level);
    longRelease_.step(level);
    const float attack = std::max(0.0f, fast_.level - slowAttack_.level) / 12.0f;
    const float decay = std::max(0.0f, longRelease_.level - shortRelease_.level) / 12.0f;
    // The ratio a / (1 + a) stays below 1, so neither part exceeds its amount: followers 12 dB
    // apart give 1/2, and a punch of 6 dB then adds 3 dB.
    float g = (punch != 0.0f ? attack / (1.0f + attack) * punch : 0.0f) + (body != 0.0f ? decay / (1.0f + decay) * body : 0.0f);
    g = std::clamp(g, -24.0f, 18.0f);
    gainDb_ = (gainDb_ - g) * gainCoeff_ + g;
    // Snapping lets the gain return to exactly 0 dB, hence 1.0, where the samples are left
    // untouched.
    if (std::fabs(gainDb_ - g) < 1e-6f) gainDb_ = g;
    const float target = gainDb_ != 0.0f ? std::pow(10.0f, gainDb_ / 20.0f) : 1.0f;
    if (std::fabs(target - linearGain_) > maxGainStep_)
      linearGain_ += target > linearGain_ ? maxGainStep_ : -maxGainStep_;
    else
      linearGain_ = target;
    if (linearGain_ != 1.0f)
      for (int c = 0; c < numChannels; ++c) channels[c][i] *= linearGain_;
  }
}

}  // namespace tso
