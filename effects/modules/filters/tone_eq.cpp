/*
 * Runs a chain of parametric EQ bands over one or two channels in place, followed by an output
 * gain. Audio is cut into sub-blocks of at most 64 samples; each one re-reads the parameters as
 * smoother targets, then passes through the bands in series. A band is a cascade of state-variable
 * sections, redesigned on any sample where a value it depends on moves. Changes of type, steepness
 * or channel wait until the band has faded to dry, then fade back in. The shift and depth glides
 * are shared by the bands and computed once per sub-block. prepare() must run before process(),
 * since it sizes the glide buffers and resets the state.
 */
#include "effects/modules/filters/tone_eq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

// The position of a name is the value of its Choice parameter, which readBandConfig rounds and
// uses as the band type, so reordering this list changes what a stored value selects.
constexpr std::array<std::string_view, 8> kKinds = {"off", "bell", "low_shelf", "high_shelf", "low_cut", "high_cut", "notch", "tilt"};
constexpr std::array<std::string_view, 4> kSteepness = {"1", "2", "3", "4"};
constexpr std::array<std::string_view, 3> kChannelModes = {"both", "mid", "side"};
constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};

// Three global entries come first, then eight bands of seven entries in the same order: 3 + 8 * 7
// = 59. A new band parameter has to go into all eight groups at the same position.
constexpr std::array<ParamSpec, 59> kParams = {{
    {"shift", "Shift", "oct", ParamKind::Linear, -4.0f, 4.0f, 0.0f, 1, {}},
    {"depth", "Depth", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"out", "Output", "dB", ParamKind::Decibels, -24.0f, 12.0f, 0.0f, 0, {}},
    {"b1_kind", "B1 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b1_freq", "B1 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 50.0f, 1, {}},
    {"b1_gain", "B1 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b1_q", "B1 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b1_steep", "B1 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b1_chan", "B1 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b1_follow", "B1 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b2_kind", "B2 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b2_freq", "B2 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 120.0f, 1, {}},
    {"b2_gain", "B2 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b2_q", "B2 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b2_steep", "B2 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b2_chan", "B2 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b2_follow", "B2 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b3_kind", "B3 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b3_freq", "B3 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 300.0f, 1, {}},
    {"b3_gain", "B3 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b3_q", "B3 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b3_steep", "B3 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b3_chan", "B3 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b3_follow", "B3 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b4_kind", "B4 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b4_freq", "B4 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 700.0f, 1, {}},
    {"b4_gain", "B4 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b4_q", "B4 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b4_steep", "B4 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b4_chan", "B4 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b4_follow", "B4 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b5_kind", "B5 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b5_freq", "B5 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 1500.0f, 1, {}},
    {"b5_gain", "B5 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b5_q", "B5 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b5_steep", "B5 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b5_chan", "B5 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b5_follow", "B5 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b6_kind", "B6 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b6_freq", "B6 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 3500.0f, 1, {}},
    {"b6_gain", "B6 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b6_q", "B6 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b6_steep", "B6 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b6_chan", "B6 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b6_follow", "B6 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b7_kind", "B7 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b7_freq", "B7 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 7500.0f, 1, {}},
    {"b7_gain", "B7 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b7_q", "B7 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b7_steep", "B7 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b7_chan", "B7 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b7_follow", "B7 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"b8_kind", "B8 Type", "", ParamKind::Choice, 0.0f, 7.0f, 0.0f, 0, kKinds},
    {"b8_freq", "B8 Freq", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 14000.0f, 1, {}},
    {"b8_gain", "B8 Gain", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"b8_q", "B8 Q", "", ParamKind::Frequency, 0.1f, 20.0f, 0.71f, 1, {}},
    {"b8_steep", "B8 Steepness", "sections", ParamKind::Choice, 1.0f, 4.0f, 1.0f, 0, kSteepness},
    {"b8_chan", "B8 Channel", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kChannelModes},
    {"b8_follow", "B8 Follows shift", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
}};

constexpr double kPi = std::numbers::pi;

// lroundf with halves away from zero; a non-finite value counts as 0.
int roundChoice(float value, int lo, int hi) {
  // Zero is still clamped into the range, so a non-finite steepness with range 1 to 4 becomes 1.
  if (!std::isfinite(value)) return std::clamp(0, lo, hi);
  return int(std::clamp(std::lround(value), long(lo), long(hi)));
}

// Solves the section's feedback loop in closed form, so a step needs no iteration. Here g is the
// prewarped frequency tan(pi * f / sr) and k the damping, 1/Q. With g = 1 and k = 1 the divisor is
// 1 + 1 * 2 = 3, and all three coefficients are 1/3.
void setIntegrators(SvfCoeffs& c, double g, double k) {
  const double a1 = 1.0 / (1.0 + g * (g + k));
  c.a1 = float(a1);
  c.a2 = float(g * a1);
  c.a3 = float(g * g * a1);
}

// Converts a biquad with denominator 1 + p1 z^-1 + p2 z^-2 into a state-variable section with the
// same response. The frequency and damping come from the denominator, the three mix gains from the
// numerator.
SvfCoeffs biquadToSvf(double b0, double b1, double b2, double p1, double p2) {
  // d is the denominator at Nyquist and r * d the denominator at DC. The floors keep the divisions
  // and the square root finite when a pole reaches either end.
  const double d = std::max(1e-30, 1.0 - p1 + p2);
  const double r = std::max(1e-30, 1.0 + p1 + p2) / d;
  const double g = std::sqrt(r);
  const double k = 2.0 * (1.0 - p2) / (d * g);
  SvfCoeffs c;
  c.k = float(k);
  setIntegrators(c, g, k);
  // At Nyquist the band and low outputs vanish, so m0 alone is the gain there. At DC the gain is
  // m0 + m2.
  const double m0 = (b0 - b1 + b2) / d;
  c.m0 = float(m0);
  c.m1 = float((b0 - b2 - (1.0 - p2) * m0) * (4.0 / d) / (2.0 * g));
  c.m2 = float((b1 - m0 * p1) * (4.0 / d) / (2.0 * r));
  return c;
}

// The band's sections in order, with one channel's states.
float cascade(ToneEqBand& band, int channel, float x) {
  // With no designed sections the input is returned unchanged.
  for (int s = 0; s < band.designedSections; ++s) x = svfStep(band.sections[s], band.states[s][channel], x);
  return x;
}

}  // namespace

ToneEq::ToneEq() { loadDefaults(); }

std::span<const ParamSpec> ToneEq::params() const { return kParams; }

// Designs a bell whose shape does not cramp towards Nyquist as a bilinear one would. The poles are
// those of the analogue bell mapped by the exponential; the numerator is then solved from squared
// magnitudes so that the gain is 1 at DC and peaks at the centre with the requested value.
SvfCoeffs ToneEq::designMatchedBell(double sr, double f, double q, double gainDb) {
  // At 0 dB the mix is an exact pass-through, but the integrators still get valid coefficients for
  // this frequency and Q, so the section can go on running until the gain moves away from zero.
  if (gainDb == 0.0) {
    const double k = 1.0 / q;
    // The limit of 0.499 * sr keeps the tangent's argument below pi/2, where it would blow up.
    const double g = std::tan(kPi * std::min(0.499 * sr, std::max(0.001, f)) / sr);
    SvfCoeffs c;
    c.k = float(k);
    setIntegrators(c, g, k);
    c.m0 = 1.0f;
    c.m1 = 0.0f;
    c.m2 = 0.0f;
    return c;
  }
  const double w = 2.0 * kPi * f / sr;
  const double a = std::pow(10.0, gainDb / 40.0);
  const double z = 1.0 / (2.0 * a * q);
  const double e = std::exp(-z * w);
  // Below z = 1 the poles are a complex pair, above it two real ones; cosh continues cos so that
  // neither square root sees a negative number.
  const double p1 = z < 1.0 ? -2.0 * e * std::cos(std::sqrt(1.0 - z * z) * w) : -2.0 * e * std::cosh(std::sqrt(z * z - 1.0) * w);
  const double p2 = e * e;
  // a0, a1 and a2 describe the denominator's squared magnitude: a0 at DC, a1 at Nyquist, and a2
  // weighting the term in between. bb1 and bb2 play the same part for the numerator, whose DC
  // value is a0 itself because the gain there is 1.
  const double a0 = (1.0 + p1 + p2) * (1.0 + p1 + p2);
  const double a1 = (1.0 - p1 + p2) * (1.0 - p1 + p2);
  const double a2 = -4.0 * p2;
  const double s = std::sin(w / 2.0) * std::sin(w / 2.0);
  const double c = 1.0 - s;
  // The squared linear gain at the centre. For 12 dB, a is about 1.995 and g2 about 15.85, which
  // is 10^(12/10).
  const double g2 = a * a * a * a;
  const double r2 = (4.0 * (c - s) * a2 + a1 - a0) * g2;
  const double bb2 = ((s * a1 + c * a0 + 4.0 * c * s * a2) * g2 - r2 * s - a0) / (4.0 * s * s);
  // A negative squared magnitude at Nyquist has no real filter, so it is held at zero before the
  // root is taken.
  const double bb1 = std::max(0.0, 4.0 * (s - c) * bb2 + r2 + a0);
  const double ww = (std::sqrt(bb1) + std::sqrt(a0)) / 2.0;
  const double b0 = (std::sqrt(std::max(0.0, ww * ww + bb2)) + ww) / 2.0;
  const double b1 = (std::sqrt(a0) - std::sqrt(bb1)) / 2.0;
  const double b2 = -bb2 / (4.0 * b0);
  return biquadToSvf(b0, b1, b2, p1, p2);
}

// Fills out[] with the sections for one band and returns how many are in use; an off or unknown
// type gives 0. Q, section count and frequency are limited first, so a shifted frequency above
// 0.45 * sr stays at that limit.
int ToneEq::designSections(const EqBandDesign& request, double sr, SvfCoeffs out[ToneEqBand::kMaxSections]) {
  if (request.type <= kOff || request.type > kTilt) return 0;
  const double q = std::min(50.0, std::max(0.05, request.q));
  const int n = std::clamp(int(request.sections), 1, ToneEqBand::kMaxSections);
  const double f = std::min(0.45 * sr, std::max(10.0, request.frequency));
  const double fc = std::max(0.001, f);
  const double g = std::tan(kPi * std::min(0.499 * sr, fc) / sr);
  // Dampings of a Butterworth filter of order 2n, split into n sections. For n = 2 they are about
  // 1.848 and 0.765. Only the last, most resonant section follows the user's Q, and at Q = 0.7071
  // the factor is 1, leaving the plain Butterworth response. For n = 1 the result is simply 1/q.
  const auto butterworthDamping = [&](int i) {
    const double k = 2.0 * std::cos((2.0 * i + 1.0) * kPi / (4.0 * n));
    return i == n - 1 ? k * (0.7071067811865476 / q) : k;
  };
  switch (request.type) {
    // The bell ignores the section count.
    case kBell: out[0] = designMatchedBell(sr, f, q, request.gainDb); return 1;
    case kLowCut:
    case kHighCut:
      for (int i = 0; i < n; ++i) {
        const double k = butterworthDamping(i);
        SvfCoeffs& c = out[i];
        c.k = float(k);
        setIntegrators(c, g, k);
        const bool high = request.type == kLowCut;
        // A low cut is the input minus k times the band output minus the low output; a high cut is
        // the low output alone. Each section adds 12 dB per octave.
        c.m0 = high ? 1.0f : 0.0f;
        c.m1 = high ? float(-k) : 0.0f;
        c.m2 = high ? -1.0f : 1.0f;
      }
      return n;
    case kNotch:
      for (int i = 0; i < n; ++i) {
        const double k = 1.0 / q;
        SvfCoeffs& c = out[i];
        c.k = float(k);
        setIntegrators(c, g, k);
        // Input minus the scaled band output leaves a null at the centre. Each section is
        // identical, so further sections widen the notch.
        c.m0 = 1.0f;
        c.m1 = float(-k);
        c.m2 = 0.0f;
      }
      return n;
    default: {
      // Each section carries a gain of a squared, so the n sections multiply to the full gain. For
      // 12 dB and n = 2, a is about 1.413 and each section gives 6 dB.
      const double a = std::pow(10.0, request.gainDb / (40.0 * n));
      for (int i = 0; i < n; ++i) {
        const double k = butterworthDamping(i);
        SvfCoeffs& c = out[i];
        c.k = float(k);
        if (request.type == kLowShelf) {
          // The low shelf divides g by the root of a and the high shelf multiplies by it, which
          // keeps the midpoint of the transition at the requested frequency.
          setIntegrators(c, g / std::sqrt(a), k);
          c.m0 = 1.0f;
          c.m1 = float(k * (a - 1.0));
          c.m2 = float(a * a - 1.0);
        } else {
          // Tilt takes this branch too: it is a high shelf that is then lowered as a whole.
          setIntegrators(c, g * std::sqrt(a), k);
          c.m0 = float(a * a);
          c.m1 = float(k * (1.0 - a) * a);
          c.m2 = float(1.0 - a * a);
        }
      }
      if (request.type == kTilt && request.gainDb != 0.0) {
        // Half the gain below the frequency is taken off, half added above.
        const double scale = std::pow(10.0, -request.gainDb / 40.0);
        out[0].m0 = float(double(out[0].m0) * scale);
        out[0].m1 = float(double(out[0].m1) * scale);
        out[0].m2 = float(double(out[0].m2) * scale);
      }
      return n;
    }
  }
}

ToneEqBand::Config ToneEq::readBandConfig(int band) const {
  return {roundChoice(bandParam(band, kKind), 0, 7), roundChoice(bandParam(band, kSteep), 1, 4),
          roundChoice(bandParam(band, kChan), 0, 2)};
}

// Stores the requested structure without applying it; processBand decides when to switch.
// Frequency and Q glide in log2, so a sweep moves evenly in octaves and the shift can simply be
// added. The floors keep the logarithm finite.
void ToneEq::updateBandTargets(int index) {
  ToneEqBand& band = bands_[index];
  band.requested = readBandConfig(index);
  band.freqSmoother.setTarget(std::log2(std::max(1.0f, bandParam(index, kFreq))));
  band.gainSmoother.setTarget(bandParam(index, kGain));
  band.qSmoother.setTarget(std::log2(std::max(0.01f, bandParam(index, kQ))));
  band.followSmoother.setTarget(bandParam(index, kFollow) >= 0.5f ? 1.0f : 0.0f);
}

// Jumps to the current targets, so these must be set beforehand.
void ToneEq::snapBand(ToneEqBand& band) {
  for (OnePoleSmoother* s : {&band.freqSmoother, &band.gainSmoother, &band.qSmoother, &band.followSmoother}) s->snap(s->target);
}

// Redesigns the band from the smoothed values at this sample. While shift or depth moves, its
// smoother already stands at the end of the sub-block, so the value has to come from the
// per-sample buffer.
void ToneEq::designBand(ToneEqBand& band, int sample) {
  const float shift = shiftMoving_ ? shiftPerSample_[std::size_t(sample)] : shiftSmoother_.value;
  const float depth = depthMoving_ ? depthPerSample_[std::size_t(sample)] : depthRamp_.value;
  EqBandDesign request;
  request.type = band.applied.type;
  request.sections = band.applied.sections;
  // Shift is in octaves and weighted by the follow amount: 1000 Hz with a shift of 1 becomes 2000
  // Hz when following, and about 1414 Hz halfway through the follow glide.
  request.frequency = std::exp2(double(band.followSmoother.value * shift + band.freqSmoother.value));
  request.q = std::exp2(double(band.qSmoother.value));
  request.gainDb = double(depth * band.gainSmoother.value);
  const int n = designSections(request, sampleRate_, band.sections);
  // Sections that join the cascade start from silence, while those already running keep their
  // state and so continue smoothly.
  for (int s = band.designedSections; s < n; ++s) band.states[s][0] = band.states[s][1] = {};
  band.designedSections = n;
  band.dirty = false;
}

void ToneEq::processBand(int index, float* left, float* right, int numSamples) {
  ToneEqBand& band = bands_[index];
  // An idle band costs nothing, but its smoothers keep up with the parameters so that no old glide
  // plays when it is switched on.
  if (band.applied.type == kOff && band.fade == 0.0f && band.requested == band.applied) {
    snapBand(band);
    return;
  }
  for (int i = 0; i < numSamples; ++i) {
    // The structure changes only at a fade of exactly 0, when the band is inaudible. The clamp in
    // the fade step below makes that exact comparison reachable.
    if (band.fade == 0.0f && !(band.requested == band.applied)) {
      const bool wasOff = band.applied.type == kOff;
      band.applied = band.requested;
      band.dirty = true;
      // Setting the section count to 0 makes the next design clear every state left from the last
      // time the band was on.
      if (wasOff) {
        snapBand(band);
        band.designedSections = 0;
      }
      // The band is now off and fully dry, so the rest of the sub-block is left as it is.
      if (band.applied.type == kOff) {
        band.designedSections = 0;
        snapBand(band);
        return;
      }
    }
    // Fades in while the applied structure is the wanted one and out while a change is pending, so
    // a change reverted in mid-fade just turns the fade around.
    if (band.requested == band.applied && band.applied.type != kOff)
      band.fade = std::min(1.0f, band.fade + fadeStep_);
    else
      band.fade = std::max(0.0f, band.fade - fadeStep_);

    // A moving shift matters only to a band that follows it at least partly.
    bool redesign = band.dirty || (shiftMoving_ && band.followSmoother.value > 0.0f);
    const bool gainType = isGainType(band.applied.type);
    if (band.freqSmoother.moving) {
      band.freqSmoother.next();
      redesign = true;
    }
    // The gain glide advances for every type, but costs a redesign only where the type uses gain.
    if (band.gainSmoother.moving) {
      band.gainSmoother.next();
      redesign = redesign || gainType;
    }
    if (band.qSmoother.moving) {
      band.qSmoother.next();
      redesign = true;
    }
    if (band.followSmoother.moving) {
      band.followSmoother.next();
      redesign = true;
    }
    if (gainType && depthMoving_) redesign = true;
    // Comes after the smoothers have advanced, so the sample below is filtered with its own
    // values.
    if (redesign) designBand(band, i);

    // A mono signal is all mid, so mid mode is treated as plain processing. Side mode on mono
    // matches neither branch below and leaves the sample untouched.
    const int mode = right == nullptr && band.applied.channel == 1 ? 0 : band.applied.channel;
    if (mode == 0) {
      const float x = left[i];
      const float y = cascade(band, 0, x);
      left[i] = band.fade != 1.0f ? x + (y - x) * band.fade : y;
      if (right != nullptr) {
        const float xr = right[i];
        const float yr = cascade(band, 1, xr);
        right[i] = band.fade != 1.0f ? xr + (yr - xr) * band.fade : yr;
      }
    } else if (right != nullptr) {
      const float l = left[i];
      const float r = right[i];
      if (mode == 1) {
        // Adding the same change to both channels alters the mid and keeps the side. With l = 1
        // and r = 0 the mid is 0.5; if the cascade returns 0.25, the outputs are 0.75 and -0.25,
        // whose half difference is still 0.5.
        const float m = (l + r) / 2.0f;
        const float d = (cascade(band, 0, m) - m) * band.fade;
        left[i] = l + d;
        right[i] = r + d;
      } else {
        const float s = (l - r) / 2.0f;
        // The change enters the channels with opposite signs, so their sum stays the same. Mid and
        // side both use the states of channel 0.
        const float d = (cascade(band, 0, s) - s) * band.fade;
        left[i] = l + d;
        right[i] = r - d;
      }
    }
  }
}

// numSamples must not exceed maxBlock_, the size of the glide buffers.
void ToneEq::processSubBlock(float* const* channels, int numChannels, int offset, int numSamples) {
  shiftSmoother_.setTarget(paramValue(kShift));
  depthRamp_.setTarget(paramValue(kDepth) * 0.01f);
  outputRamp_.setTarget(std::pow(10.0f, paramValue(kOut) * 0.05f));
  // The flag is taken before the loop, since the glide may finish inside it and the bands must
  // still read the buffer. Storing the glide lets each band see the same curve; advancing the
  // smoother in each band would run it too fast.
  shiftMoving_ = shiftSmoother_.moving;
  if (shiftMoving_)
    for (int i = 0; i < numSamples; ++i) shiftPerSample_[std::size_t(i)] = shiftSmoother_.next();
  depthMoving_ = depthRamp_.moving();
  if (depthMoving_)
    for (int i = 0; i < numSamples; ++i) depthPerSample_[std::size_t(i)] = depthRamp_.next();
  float* left = channels[0] + offset;
  float* right = numChannels > 1 ? channels[1] + offset : nullptr;
  for (int b = 0; b < kBands; ++b) {
    updateBandTargets(b);
    processBand(b, left, right, numSamples);
  }
  if (outputRamp_.moving()) {
    for (int i = 0; i < numSamples; ++i) {
      const float gain = outputRamp_.next();
      left[i] *= gain;
      if (right != nullptr) right[i] *= gain;
    }
  } else if (outputRamp_.value != 1.0f) {
    for (int i = 0; i < numSamples; ++i) {
      left[i] *= outputRamp_.value;
      if (right != nullptr) right[i] *= outputRamp_.value;
    }
  }
}

// Only designed sections need this; the others are cleared before they rejoin a cascade.
void ToneEq::flushStates() {
  for (ToneEqBand& band : bands_)
    for (int s = 0; s < band.designedSections; ++s)
      for (SvfState& st : band.states[s]) {
        st.s1 = flushTiny(st.s1);
        st.s2 = flushTiny(st.s2);
      }
}

void ToneEq::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (numChannels <= 0 || numSamples <= 0 || maxBlock_ <= 0) return;
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) {
        int done = 0;
        while (done < length) {
          // Pieces end at each 64-sample mark, counted across calls. With the counter at 40 and
          // 100 samples to do, the pieces are 24, 64 and 12, provided maxBlock_ is at least 64.
          // The counter stays below 64 here, so n is at least 1 and the loop ends.
          const int n = std::min({maxBlock_, length - done, 64 - samplesSinceFlush_});
          processSubBlock(stretch, count, done, n);
          done += n;
          samplesSinceFlush_ += n;
          if (samplesSinceFlush_ >= 64) {
            samplesSinceFlush_ = 0;
            flushStates();
          }
        }
      },
      [&] { reset(); });
}

// Allocates the buffers that processing indexes and sets the glide times, then resets so that
// nothing glides from values of an earlier setup.
void ToneEq::prepare(double sampleRate, int maxBlockSize) {
  sampleRate_ = usableSampleRate(sampleRate);
  maxBlock_ = std::max(1, maxBlockSize);
  shiftPerSample_.assign(std::size_t(maxBlock_), 0.0f);
  depthPerSample_.assign(std::size_t(maxBlock_), 1.0f);
  // The structural fade takes 5 ms in each direction, 240 samples at 48 kHz.
  fadeStep_ = float(1.0 / std::max(1.0, sampleRate_ * 0.005));
  shiftSmoother_.prepare(sampleRate_, 5.0, 0.0001f);
  depthRamp_.prepare(sampleRate_, 20.0);
  outputRamp_.prepare(sampleRate_, 20.0);
  for (ToneEqBand& band : bands_) {
    band.freqSmoother.prepare(sampleRate_, 5.0, 0.0001f);
    band.followSmoother.prepare(sampleRate_, 5.0, 0.0001f);
    band.gainSmoother.prepare(sampleRate_, 10.0, 0.0001f);
    band.qSmoother.prepare(sampleRate_, 10.0, 0.0001f);
  }
  reset();
}

void ToneEq::reset() {
  shiftSmoother_.snap(paramValue(kShift));
  depthRamp_.snap(paramValue(kDepth) * 0.01f);
  outputRamp_.snap(std::pow(10.0f, paramValue(kOut) * 0.05f));
  samplesSinceFlush_ = 0;
  for (int b = 0; b < kBands; ++b) {
    ToneEqBand& band = bands_[b];
    // Making both configurations equal means there is no pending change, so active bands start
    // fully wet instead of fading in.
    band.applied = band.requested = readBandConfig(b);
    band.fade = band.applied.type != kOff ? 1.0f : 0.0f;
    updateBandTargets(b);
    snapBand(band);
    for (auto& section : band.states)
      for (SvfState& st : section) st = {};
    band.designedSections = 0;
    // The sections still hold an old design or none, so the first processed sample of an active
    // band must compute them.
    band.dirty = true;
  }
}

}  // namespace tso
