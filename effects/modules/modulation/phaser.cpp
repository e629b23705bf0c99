/*
 * Sweeps a chain of first-order all-pass stages per channel and mixes its output with the input,
 * so that notches appear where the two cancel. Every 16 samples processPiece turns the LFO values
 * into centre frequencies with centreHz, and setCoefficients spreads them over the stages as
 * per-sample steps that runChain then applies. There are two sets of chains: one is active, and
 * the other is filled and faded in when the number of notches changes. prepare ends in reset,
 * which snaps the smoothers and clears both sets.
 */
#include "effects/modules/modulation/phaser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"
#include "effects/modules/dsp/svf.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 3> kShapes = {"sine", "triangle", "exp_triangle"};
constexpr std::array<std::string_view, 6> kNotchChoices = {"1", "2", "3", "4", "5", "6"};
constexpr std::array<std::string_view, 2> kPolarities = {"positive", "negative"};

constexpr std::array<ParamSpec, 12> kParams = {{
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"center_hz", "Center", "Hz", ParamKind::Frequency, 40.0f, 8000.0f, 700.0f, 1, {}},
    {"range_oct", "Range", "oct", ParamKind::Linear, 0.0f, 5.0f, 2.0f, 1, {}},
    {"cycle", "Cycle", "beats", ParamKind::Beats, 0.0f, 64.0f, 2.0f, 1, {}},
    {"speed_hz", "Speed (free)", "Hz", ParamKind::Frequency, 0.02f, 12.0f, 0.5f, 0, {}},
    {"shape", "Shape", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kShapes},
    {"notches", "Notches", "", ParamKind::Choice, 1.0f, 6.0f, 3.0f, 0, kNotchChoices},
    {"spacing", "Spacing", "x", ParamKind::Frequency, 1.0f, 3.0f, 1.3f, 0, {}},
    {"feedback", "Feedback", "%", ParamKind::Linear, -90.0f, 90.0f, 0.0f, 1, {}},
    {"stereo_deg", "Stereo offset", "deg", ParamKind::Linear, 0.0f, 180.0f, 0.0f, 1, {}},
    {"start_deg", "Start phase", "deg", ParamKind::Linear, 0.0f, 360.0f, 0.0f, 0, {}},
    {"polarity", "Polarity", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kPolarities},
}};

// The LFO's shape numbers of "sine", "triangle" and "exp_triangle".
constexpr int kLfoShapes[3] = {0, 1, 4};

}  // namespace

Phaser::Phaser() { loadDefaults(); }

std::span<const ParamSpec> Phaser::params() const { return kParams; }

// The row runs from 1 to 6, so its value is the count itself. Callers double it, because it takes
// two first-order stages to make one notch.
int Phaser::notchCount() const { return choiceIndex(paramValue(kNotches), 1, 6); }

TempoLfoSettings Phaser::lfoSettings() const {
  TempoLfoSettings settings;
  settings.cycleBeats = double(paramValue(kCycle));
  settings.shape = kLfoShapes[choiceIndex(paramValue(kShape), 0, 2)];
  settings.startPhase = double(paramValue(kStartDeg)) / 360.0;
  return settings;
}

float Phaser::centreHz(float lfo, float rangeOct, float centreLog2) const {
  // The sweep is even in octaves: with a centre of 700 Hz and a range of 2, an lfo of 0, 0.5 and 1
  // gives 175, 700 and 2800 Hz.
  const float f = std::exp2((2.0f * lfo - 1.0f) * rangeOct + centreLog2);
  return std::min(std::max(f, 20.0f), 0.45f * float(sampleRate_));
}

void Phaser::setCoefficients(Chain& chain, float centre, float spacing, bool snap) const {
  const int n = chain.stages;
  const double e = std::log2(std::max(1.0, double(spacing)));
  const double top = double(0.45f) * sampleRate_;
  for (int i = 0; i < n; ++i) {
    double f = double(centre);
    // Places the stages at equal ratios around the centre, the last one spacing times above the
    // first. Two stages at 700 Hz with spacing 2 land near 495 and 990 Hz. A single stage would
    // divide by zero here, hence the test.
    if (n > 1) f *= std::exp2((double(i) - double(n - 1) / 2.0) / double(n - 1) * e);
    f = std::clamp(f, 10.0, top);
    const float target = onePoleCoeff(sampleRate_, f);
    if (snap) {
      chain.coeff[i] = target;
      chain.step[i] = 0.0f;
    } else {
      // One sixteenth of the way per sample, because runChain adds the step once per sample and
      // the next target comes 16 samples later. Changing the control interval means changing this
      // factor too.
      chain.step[i] = (target - chain.coeff[i]) * 0.0625f;
    }
  }
}

float Phaser::runChain(Chain& chain, float x, float feedback) const {
  float q = feedback * chain.lastOut;
  const float magnitude = std::fabs(q);
  // Soft limit on the feedback: it joins the straight part smoothly at 1 and never reaches 2, so a
  // magnitude of 2 becomes 1.5 and one of 4 becomes 1.75.
  if (magnitude > 1.0f) q = std::copysign(2.0f - 1.0f / magnitude, q);
  float y = x + q;
  for (int i = 0; i < chain.stages; ++i) {
    chain.coeff[i] += chain.step[i];
    const float low = onePoleStep(chain.coeff[i], chain.state[i], y).low;
    // Twice the low-pass output minus the input is a first-order all-pass: low frequencies pass
    // unchanged, high ones come out inverted.
    y = 2.0f * low - y;
  }
  chain.lastOut = y;
  return y;
}

void Phaser::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  for (OnePoleSmoother* s : {&amountGlide_, &rangeGlide_, &feedbackGlide_, &stereoGlide_})
    s->prepare(sampleRate_, 20.0, 1e-5f);
  centreGlide_.prepare(sampleRate_, 20.0, 1e-4f);
  spacingGlide_.prepare(sampleRate_, 20.0, 1e-4f);
  polarityRamp_.prepare(sampleRate_, 10.0);
  lfo_.prepare(sampleRate_, 0.0, 30.0, 50.0);
  // 960 samples at 48 kHz; at least 1, since the fade weight divides by it.
  crossfadeLength_ = std::max(1, roundHalfAway(0.02 * sampleRate_));
  reset();
}

void Phaser::reset() {
  amountGlide_.snap(paramValue(kAmount) * 0.01f);
  rangeGlide_.snap(paramValue(kRangeOct));
  feedbackGlide_.snap(paramValue(kFeedback) * 0.01f);
  stereoGlide_.snap(paramValue(kStereoDeg) / 360.0f);
  centreGlide_.snap(paramValue(kCenterHz));
  spacingGlide_.snap(paramValue(kSpacing));
  polarityRamp_.snap(paramValue(kPolarity) >= 0.5f ? -1.0f : 1.0f);
  lfo_.resetRate(paramValue(kSpeedHz));
  activeSet_ = 0;
  crossfadeLeft_ = 0;
  controlCounter_ = 0;
  denormalCounter_ = 0;
  // The cleared chains have zero coefficients, so the first control update must jump to its
  // targets instead of ramping up from 0.
  firstUpdate_ = true;
  const int stages = 2 * notchCount();
  for (auto& set : chains_)
    for (Chain& chain : set) {
      chain = Chain{};
      chain.stages = stages;
    }
}

void Phaser::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  processFiniteStereoAt(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int offset, int length) {
        // A stretch can begin partway through the buffer, so it gets a transport worked out for
        // its own offset.
        processPiece(stretch, count, length, transportAt(transport, offset, sampleRate_));
      },
      [&] { reset(); });
}

void Phaser::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  amountGlide_.setTarget(paramValue(kAmount) * 0.01f);
  rangeGlide_.setTarget(paramValue(kRangeOct));
  feedbackGlide_.setTarget(paramValue(kFeedback) * 0.01f);
  stereoGlide_.setTarget(paramValue(kStereoDeg) / 360.0f);
  centreGlide_.setTarget(paramValue(kCenterHz));
  spacingGlide_.setTarget(paramValue(kSpacing));
  polarityRamp_.setTarget(paramValue(kPolarity) >= 0.5f ? -1.0f : 1.0f);
  lfo_.setBlock(transport, lfoSettings(), paramValue(kSpeedHz), stereoGlide_.value);

  const int stages = 2 * notchCount();
  const int other = 1 - activeSet_;
  // A new count waits while a fade is running and is picked up by a later call. The incoming
  // chains start from a copy of the active state, and their coefficients are snapped because a
  // stage's frequency depends on the stage count.
  if (crossfadeLeft_ == 0 && stages != chains_[activeSet_][0].stages) {
    for (int c = 0; c < 2; ++c) {
      Chain& next = chains_[other][c];
      next = chains_[activeSet_][c];
      next.stages = stages;
      setCoefficients(next, lastCentre_[c], spacingGlide_.linearValue, true);
    }
    crossfadeLeft_ = crossfadeLength_;
  }

  for (int i = 0; i < numSamples; ++i) {
    const float a = amountGlide_.next();
    const float range = rangeGlide_.next();
    const float feedback = feedbackGlide_.next();
    const float offset = stereoGlide_.next();
    const float spacing = spacingGlide_.next();
    centreGlide_.next();
    // centreHz adds octaves to the centre, so it needs the logarithmic value and not the result of
    // next().
    const float centreLog2 = centreGlide_.value;
    const float p = polarityRamp_.next();
    float u[2];
    lfo_.step(offset, u);

    const bool crossfading = crossfadeLeft_ > 0;
    if (controlCounter_ % 16 == 0) {
      for (int c = 0; c < 2; ++c) {
        lastCentre_[c] = centreHz(u[c], range, centreLog2);
        setCoefficients(chains_[activeSet_][c], lastCentre_[c], spacing, firstUpdate_);
        if (crossfading) setCoefficients(chains_[1 - activeSet_][c], lastCentre_[c], spacing, firstUpdate_);
      }
      firstUpdate_ = false;
    }
    ++controlCounter_;

    // With 240 of 960 samples left, the incoming set has a weight of 0.75.
    const float w = crossfading ? 1.0f - float(crossfadeLeft_) / float(crossfadeLength_) : 0.0f;
    const float h = a / 2.0f;
    for (int c = 0; c < numChannels; ++c) {
      const float x = channels[c][i];
      float wet = runChain(chains_[activeSet_][c], x, feedback) * (1.0f - w);
      if (crossfading) wet += runChain(chains_[1 - activeSet_][c], x, feedback) * w;
      // An amount of 100 % gives h = 0.5, equal parts of wet and dry, where the notches are
      // deepest; 50 % gives 0.25 wet and 0.75 dry. A polarity change moves p through 0, so the wet
      // part fades out and returns inverted without a jump.
      if (h != 0.0f) channels[c][i] = h * p * wet + (1.0f - h) * x;
    }
    // The incoming set becomes the active one here, and its weight is 1 from the next sample on.
    if (crossfading && --crossfadeLeft_ == 0) activeSet_ = 1 - activeSet_;

    if (++denormalCounter_ >= 64) {
      denormalCounter_ = 0;
      for (auto& set : chains_)
        for (Chain& chain : set) {
          for (float& s : chain.state) s = flushTiny(s);
          chain.lastOut = flushTiny(chain.lastOut);
        }
    }
  }
}

}  // namespace tso
