/*
 * Mixes the input with a copy read from a short, swept delay line whose output is fed back into
 * it. process passes finite stretches to processPiece, which sets the glide targets once per piece
 * and then, for each sample, advances the glides and the oscillator, reads the line, conditions
 * the feedback and pushes it with the input. prepare sizes the lines and ends in reset, which must
 * run before audio so that the coefficients match the snapped settings.
 */
#include "effects/modules/modulation/flanger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 4> kShapes = {"sine", "triangle", "ramp_up", "ramp_down"};
constexpr std::array<std::string_view, 2> kPolarities = {"positive", "negative"};
constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};
constexpr std::array<std::string_view, 2> kDirections = {"fall_first", "rise_first"};

constexpr std::array<ParamSpec, 15> kParams = {{
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"position_ms", "Position", "ms", ParamKind::Time, 0.05f, 15.0f, 1.0f, 1, {}},
    {"regen", "Regen", "%", ParamKind::Linear, -95.0f, 95.0f, 0.0f, 1, {}},
    {"width", "Width", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"sweep_oct", "Sweep", "oct", ParamKind::Linear, 0.0f, 7.0f, 0.0f, 1, {}},
    {"cycle", "Cycle", "beats", ParamKind::Beats, 0.0f, 64.0f, 1.0f, 1, {}},
    {"speed_hz", "Speed (free)", "Hz", ParamKind::Frequency, 0.01f, 10.0f, 0.25f, 0, {}},
    {"shape", "Shape", "", ParamKind::Choice, 0.0f, 3.0f, 0.0f, 0, kShapes},
    {"start_deg", "Start phase", "deg", ParamKind::Linear, 0.0f, 360.0f, 0.0f, 0, {}},
    {"tone_hz", "Tone", "Hz", ParamKind::Frequency, 1000.0f, 20000.0f, 12000.0f, 0, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kPolarities},
    {"retrig", "Retrigger", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"direction", "Direction", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kDirections},
    {"low_cut_hz", "Wet low cut", "Hz", ParamKind::Frequency, 20.0f, 600.0f, 20.0f, 0, {}},
    {"regen_comp", "Regen compensation", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 0, {}},
}};

}  // namespace

Flanger::Flanger() { loadDefaults(); }

std::span<const ParamSpec> Flanger::params() const { return kParams; }

// Each trip round the loop loses -20 * log10(q) dB, and the tail counts the trips needed for 90
// dB. At 1 ms and 50 % regen a trip loses 6.02 dB, giving about 16 ms. The threshold keeps log10
// away from zero.
double Flanger::tailSeconds() const {
  const double p = double(paramValue(kPositionMs)) / 1000.0;
  const double q = std::fabs(double(paramValue(kRegen))) / 100.0;
  return q > 0.000001 ? p * (1.0 + 90.0 / (-20.0 * std::log10(q))) : p;
}

TempoLfoSettings Flanger::lfoSettings() const {
  TempoLfoSettings settings;
  settings.cycleBeats = double(paramValue(kCycle));
  settings.shape = choiceIndex(paramValue(kShape), 0, 3);
  // Degrees become a fraction of a cycle, so 90 gives 0.25.
  settings.startPhase = double(paramValue(kStartDeg)) / 360.0;
  settings.invert = paramValue(kDirection) >= 0.5f;
  settings.retrigger = paramValue(kRetrig) >= 0.5f;
  return settings;
}

void Flanger::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  // The longest delay is 40 ms, or 1920 samples at 48 kHz; the lines get a few samples more for
  // the cubic read.
  maxDelay_ = float(0.04 * sampleRate_);
  for (DelayLine& line : lines_) line.prepare(int(std::ceil(maxDelay_)) + 4);
  amountGlide_.prepare(sampleRate_, 15.0, 0.00001f);
  for (OnePoleSmoother* s : {&regenGlide_, &widthGlide_, &sweepGlide_}) s->prepare(sampleRate_, 20.0, 0.00001f);
  positionGlide_.prepare(sampleRate_, 15.0, 0.0001f);
  toneGlide_.prepare(sampleRate_, 30.0, 0.0001f);
  lowCutGlide_.prepare(sampleRate_, 20.0, 0.0001f);
  polarityRamp_.prepare(sampleRate_, 10.0);
  lowCutRamp_.prepare(sampleRate_, 10.0);
  lfo_.prepare(sampleRate_, 2.0, 30.0, 50.0);
  // Pole of a 7 Hz high-pass in the feedback path, which stops a constant offset from building up
  // there. The gain (1 + r) / 2 brings its response at the highest frequency to exactly 1.
  const double r = std::exp(-2.0 * std::numbers::pi * 7.0 / sampleRate_);
  dcCoeff_ = float(r);
  dcGain_ = float((1.0 + r) / 2.0);
  reset();
}

void Flanger::reset() {
  amountGlide_.snap(paramValue(kAmount) * 0.01f);
  regenGlide_.snap(paramValue(kRegen) * 0.01f);
  widthGlide_.snap(paramValue(kWidth) * 0.01f);
  sweepGlide_.snap(paramValue(kSweepOct));
  positionGlide_.snap(paramValue(kPositionMs));
  toneGlide_.snap(paramValue(kToneHz));
  lowCutGlide_.snap(paramValue(kLowCutHz));
  polarityRamp_.snap(paramValue(kPolarity) >= 0.5f ? -1.0f : 1.0f);
  // The lowest setting, 20 Hz, means no low cut; anything above it ramps the split path in.
  lowCutRamp_.snap(paramValue(kLowCutHz) > 20.0f ? 1.0f : 0.0f);
  lfo_.resetRate(paramValue(kSpeedHz));
  // Both designs read the glides, so they have to follow the snaps above.
  toneCoeff_ = onePoleCoeff(sampleRate_, toneGlide_.linearValue);
  crossoverCoeffs_ = butterworthLowpass(sampleRate_, lowCutGlide_.linearValue);
  checkCounter_ = 0;
  for (DelayLine& line : lines_) line.clear();
  for (int c = 0; c < 2; ++c) {
    dcState_[c] = {};
    toneState_[c] = 0.0f;
    for (int k = 0; k < 3; ++k) dryCrossover_[c][k] = wetCrossover_[c][k] = {};
  }
}

void Flanger::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  processFiniteStereoAt(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int offset, int length) {
        processPiece(stretch, count, length, transportAt(transport, offset, sampleRate_));
      },
      [&] { reset(); });
}

// Handles one or two channels, as the lines and filter states exist for two. Targets are read
// once, so a parameter change takes effect at the next piece.
void Flanger::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  amountGlide_.setTarget(paramValue(kAmount) * 0.01f);
  regenGlide_.setTarget(paramValue(kRegen) * 0.01f);
  widthGlide_.setTarget(paramValue(kWidth) * 0.01f);
  sweepGlide_.setTarget(paramValue(kSweepOct));
  positionGlide_.setTarget(paramValue(kPositionMs));
  toneGlide_.setTarget(paramValue(kToneHz));
  lowCutGlide_.setTarget(paramValue(kLowCutHz));
  polarityRamp_.setTarget(paramValue(kPolarity) >= 0.5f ? -1.0f : 1.0f);
  lowCutRamp_.setTarget(paramValue(kLowCutHz) > 20.0f ? 1.0f : 0.0f);
  lfo_.setBlock(transport, lfoSettings(), paramValue(kSpeedHz), 0.5f * widthGlide_.value);
  const double msToSamples = 0.001 * sampleRate_;
  // Percent times 0.005 makes 100 % equal 0.5: with regen at 95 % the wet gain then drops to 0.525
  // of its value, offsetting the louder resonance.
  const float comp = paramValue(kRegenComp) * 0.005f;

  for (int i = 0; i < numSamples; ++i) {
    const float a = amountGlide_.next();
    const float r = regenGlide_.next();
    const float w = widthGlide_.next();
    const float s = sweepGlide_.next();
    positionGlide_.next();
    const float pol = polarityRamp_.next();
    // Coefficients are recomputed only during a glide, which spares the design cost on settled
    // settings.
    if (toneGlide_.moving) toneCoeff_ = onePoleCoeff(sampleRate_, toneGlide_.next());
    if (lowCutGlide_.moving) crossoverCoeffs_ = butterworthLowpass(sampleRate_, lowCutGlide_.next());
    const float c = lowCutRamp_.next();
    // The position glides in log2 of milliseconds, so sweep and width can be added to it as
    // octaves.
    const float positionLog2 = positionGlide_.value;

    float lfo[2];
    lfo_.step(0.5f * w, lfo);
    const float g = 0.5f * a;
    const float dry = 1.0f - g;
    const float wet = (1.0f - std::fabs(r) * comp) * g * pol;

    for (int j = 0; j < numChannels; ++j) {
      // With 1 ms, a 2-octave sweep and an oscillator value of 1, the delay is 2^2 = 4 ms, or 192
      // samples at 48 kHz. Full width makes the right channel's delay 2^0.5, about 1.41 times,
      // longer.
      const double exponent = double(s * lfo[j] + positionLog2 + (j == 1 ? 0.5f * w : 0.0f));
      double d = std::max(2.0, std::exp2(exponent) * msToSamples);
      // The read comes before this sample's push, so the newest entry is already one sample old
      // and 1 is taken off. The minimum of 2 above leaves at least 1.
      d = std::min(double(maxDelay_), d) - 1.0;
      const float delayed = lines_[j].readCubic(d);

      DcState& dc = dcState_[j];
      const float x = delayed * r;
      float y = (x - dc.x1) * dcGain_ + dc.y1 * dcCoeff_;
      dc.x1 = x;
      dc.y1 = y;
      y = onePoleStep(toneCoeff_, toneState_[j], y).low;
      const float magnitude = std::fabs(y);
      // Soft limit on the feedback: up to 1 it passes unchanged, above that it follows 2 -
      // 1/magnitude, so 2 becomes 1.5 and 4 becomes 1.75. It stays below 2 however hard the loop
      // is driven.
      if (magnitude > 1.0f) y = std::copysign(1.0f + (magnitude - 1.0f) / magnitude, y);
      const float u = channels[j][i];
      lines_[j].push(flushTiny(y + u));

      // Both splits run even when the low cut is off, so their states are current when lowCutRamp_
      // brings them in.
      const LinkwitzRileyOutputs dryBands = linkwitzRileySplit(crossoverCoeffs_, dryCrossover_[j], u);
      const float wetHigh = linkwitzRileySplit(crossoverCoeffs_, wetCrossover_[j], delayed).high;
      // At zero amount the sample is left untouched, while the line and filters above keep running
      // for a smooth return.
      if (g != 0.0f) {
        float out = delayed * wet + u * dry;
        // With c at 1 the lows come from the dry signal alone at full level and only the highs are
        // flanged. The dry signal passes through the same split so that its highs keep the phase
        // shift of the wet ones. Values between 0 and 1 crossfade from the plain mix.
        if (c != 0.0f) out = out + c * (dryBands.high * dry + dryBands.low + wetHigh * wet - out);
        channels[j][i] = out;
      }
    }

    // Every 64 samples tiny values left in the recursive states are flushed, as denormal numbers
    // can slow the processor greatly once the input goes silent.
    if (++checkCounter_ > 63) {
      checkCounter_ = 0;
      for (int k = 0; k < 2; ++k) {
        dcState_[k].y1 = flushTiny(dcState_[k].y1);
        dcState_[k].x1 = flushTiny(dcState_[k].x1);
        toneState_[k] = flushTiny(toneState_[k]);
        for (int m = 0; m < 3; ++m)
          for (SvfState* st : {&dryCrossover_[k][m], &wetCrossover_[k][m]}) {
            st->s1 = flushTiny(st->s1);
            st->s2 = flushTiny(st->s2);
          }
      }
    }
  }
}

}  // namespace tso
