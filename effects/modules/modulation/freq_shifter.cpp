/*
 * Shifts each channel in frequency sample by sample: a DC blocker and an optional high-pass feed
 * two all-pass chains, whose outputs are mixed with the cosine and sine of one phase shared by the
 * channels. prepare picks the coefficient set for the sample rate and ends in reset, which has to
 * come last because it snaps the smoothers just set up. processPiece reads the parameters once per
 * call, then steps the ramps, the phase and the filter state per sample and refreshes the
 * high-pass coefficients every 32 samples.
 */
#include "effects/modules/modulation/freq_shifter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kFolds = {"mirror", "cut"};

// Rows stand in the order of the Param enum, since paramValue finds a value by that index.
constexpr std::array<ParamSpec, 4> kParams = {{
    {"hz", "Shift", "Hz", ParamKind::Linear, -2000.0f, 2000.0f, 0.0f, 1, {}},
    {"spread", "Spread", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"fold", "Below zero", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kFolds},
    {"mix", "Mix", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
}};

// Hilbert pairs: {design rate, 30, a third figure, then the coefficients alternating A1, B1, A2, B2 ...}.
struct HilbertSet {
  double designRate;
  double order;
  double figure;
  double coefficients[12];
};

constexpr HilbertSet kHilbertSets[2] = {
    {48000.0, 30.0, 0.069854,
     {0.08742354715682607, 0.2957274592896265, 0.5230195454894868, 0.7045767557114578, 0.826968405350506,
      0.9019497712975741, 0.9455011609008932, 0.9700837816444533, 0.9837863276519132, 0.9914522043330181,
      0.9958963206960717, 0.9987852828347792}},
    {96000.0, 30.0, 0.137208,
     {0.10288978876277691, 0.3383516116192553, 0.5784232398991513, 0.7555950121197981, 0.8659334828721309,
      0.9286760404340674, 0.9626820367406166, 0.9806670331491905, 0.9900801993997965, 0.9950224197135495,
      0.9977027183013212, 0.9993352648594549}},
};

constexpr double kCutQ[2] = {0.5411961, 1.30656296};

// Zeroes values far too small to hear, so that decaying filter state does not sink into slow
// denormal arithmetic.
double flushBelow(double x) { return std::fabs(x) < 1e-30 ? 0.0 : x; }

}  // namespace

// Each section computes y[n] = c * (x[n] + y[n-2]) - x[n-2], which leaves the magnitude flat and
// turns only the phase; its output is the next section's input.
double FreqShifter::AllpassChain::run(double x) {
  for (int i = 0; i < kSections; ++i) {
    const double y = c[i] * (x + y2[i]) - x2[i];
    x2[i] = x1[i];
    x1[i] = x;
    y2[i] = y1[i];
    y1[i] = y;
    x = y;
  }
  return x;
}

void FreqShifter::AllpassChain::clear() {
  for (int i = 0; i < kSections; ++i) x1[i] = x2[i] = y1[i] = y2[i] = 0.0;
}

void FreqShifter::AllpassChain::flush() {
  for (int i = 0; i < kSections; ++i) {
    x1[i] = flushBelow(x1[i]);
    x2[i] = flushBelow(x2[i]);
    y1[i] = flushBelow(y1[i]);
    y2[i] = flushBelow(y2[i]);
  }
}

FreqShifter::FreqShifter() { loadDefaults(); }

std::span<const ParamSpec> FreqShifter::params() const { return kParams; }

// A channel that shifts downward loses what would cross 0 Hz (below |shift| + 20 Hz) before the
// shift; one that shifts upward is only cleared below 20 Hz.
void FreqShifter::updateCutFilter(float shift, float spread) {
  for (int j = 0; j < 2; ++j) {
    // down says how far the channel shifts downward, from 0 to 1; spread turns the second channel
    // against the first. With shift 400 and spread 0.05 the second channel has down = 0.05, the
    // factor is 0.4 and the corner lies at 400 * 0.4 + 20 = 180 Hz. From a down of 0.125 the whole
    // shift counts.
    const float down = j == 0 ? (shift < 0.0f ? 1.0f : 0.0f) : (shift >= 0.0f ? spread : 1.0f - spread);
    double f = double(std::fabs(shift) * std::min(1.0f, 8.0f * down) + 20.0f);
    f = std::min(std::max(f, 0.001), 0.499 * sampleRate_);
    for (int s = 0; s < 2; ++s) hpCoeffs_[j][s] = makeSvfCoeffs(int(SvfMode::Highpass), sampleRate_, f, kCutQ[s], 0.0);
  }
}

void FreqShifter::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  const HilbertSet& set = kHilbertSets[sampleRate_ < 66150.0 ? 0 : 1];
  for (ChannelRecord& channel : channels_)
    for (int i = 0; i < kSections; ++i) {
      channel.chainA.c[i] = set.coefficients[2 * i];
      channel.chainB.c[i] = set.coefficients[2 * i + 1];
    }
  const double r = std::exp(-2.0 * std::numbers::pi * 10.0 / sampleRate_);
  dcCoeff_ = float(r);
  // This gain brings the DC blocker back to unity at the top of the band; at 48 kHz r is about
  // 0.9987 and the gain about 0.9993.
  dcGain_ = float((1.0 + r) / 2.0);
  shiftGlide_.prepare(sampleRate_, 20.0, 0.0001f);
  spreadRamp_.prepare(sampleRate_, 20.0);
  mixRamp_.prepare(sampleRate_, 20.0);
  foldRamp_.prepare(sampleRate_, 20.0);
  engageStep_ = float(1.0 / (0.01 * sampleRate_));
  reset();
}

void FreqShifter::reset() {
  for (ChannelRecord& channel : channels_) {
    channel.chainA.clear();
    channel.chainB.clear();
    channel.previousInput = 0.0;
    channel.dcX1 = channel.dcY1 = 0.0f;
    channel.hpState[0] = channel.hpState[1] = {};
  }
  phase_ = 0.0;
  sampleCounter_ = 0;
  checkCounter_ = 0;
  shiftGlide_.snap(paramValue(kHz));
  spreadRamp_.snap(paramValue(kSpread));
  mixRamp_.snap(paramValue(kMix));
  foldRamp_.snap(paramValue(kFold) >= 0.5f ? 1.0f : 0.0f);
  // A shift that is already set starts fully engaged, so no fade-in follows a reset.
  engage_ = paramValue(kHz) != 0.0f ? 1.0f : 0.0f;
  updateCutFilter(paramValue(kHz), spreadRamp_.value);
}

void FreqShifter::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void FreqShifter::processPiece(float* const* channels, int numChannels, int numSamples) {
  const float requested = paramValue(kHz);
  shiftGlide_.setTarget(requested);
  spreadRamp_.setTarget(paramValue(kSpread));
  mixRamp_.setTarget(paramValue(kMix));
  foldRamp_.setTarget(paramValue(kFold) >= 0.5f ? 1.0f : 0.0f);

  for (int i = 0; i < numSamples; ++i) {
    if (++checkCounter_ >= 64) {
      checkCounter_ = 0;
      for (ChannelRecord& channel : channels_) {
        channel.chainA.flush();
        channel.chainB.flush();
        channel.previousInput = flushBelow(channel.previousInput);
        channel.dcX1 = flushTiny(channel.dcX1);
        channel.dcY1 = flushTiny(channel.dcY1);
        for (SvfState& s : channel.hpState) {
          s.s1 = flushTiny(s.s1);
          s.s2 = flushTiny(s.s2);
        }
      }
    }
    const float shift = shiftGlide_.next();
    const float spread = spreadRamp_.next();
    const float mix = mixRamp_.next();
    const float fold = foldRamp_.next();
    // The fade-out begins only when the requested shift is 0 and the glide has reached exactly 0,
    // so the wet signal stays in until the shift has ended.
    engage_ = requested != 0.0f || shift != 0.0f ? std::min(1.0f, engage_ + engageStep_) : std::max(0.0f, engage_ - engageStep_);
    if (sampleCounter_ % 32 == 0) updateCutFilter(shift, spread);
    ++sampleCounter_;

    const double phase = phase_;
    const double advanced = phase + double(shift) / sampleRate_;
    // Subtracting the floor wraps downward shifts too: a phase of -0.01 becomes 0.99.
    phase_ = advanced - std::floor(advanced);
    const double cosine = std::cos(2.0 * std::numbers::pi * phase);
    const double sine = std::sin(2.0 * std::numbers::pi * phase);

    const float w = mix * engage_;
    float dryGain = 0.0f, wetGain = 1.0f;
    // Equal-power blend: w = 0.5 gives both gains about 0.707. At w = 1 the gains stay exactly 0
    // and 1, without a rounding residue from the cosine.
    if (w < 1.0f) {
      dryGain = float(std::cos(double(w) * std::numbers::pi / 2.0));
      wetGain = float(std::sin(double(w) * std::numbers::pi / 2.0));
    }
    for (int j = 0; j < numChannels; ++j) {
      ChannelRecord& channel = channels_[j];
      const float in = channels[j][i];
      float x = (in - channel.dcX1) * dcGain_ + channel.dcY1 * dcCoeff_;
      channel.dcX1 = in;
      channel.dcY1 = x;
      if (fold > 0.0f) {
        const float high = svfStep(hpCoeffs_[j][1], channel.hpState[1], svfStep(hpCoeffs_[j][0], channel.hpState[0], x));
        x = x + fold * (high - x);
      }
      const double a = channel.chainA.run(double(x));
      // Chain B runs one sample behind chain A; the coefficient pair needs that delay for the two
      // outputs to stand about 90 degrees apart.
      const double b = channel.chainB.run(channel.previousInput);
      channel.previousInput = double(x);
      // A sigma of 1 keeps one sideband, -1 keeps the other and so shifts the opposite way, and 0
      // (spread 0.5) keeps both at half level.
      const double sigma = j == 0 ? 1.0 : 1.0 - 2.0 * double(spread);
      const float wet = float(a * cosine - sigma * b * sine);
      // At w = 0 the input sample stays as it was, while the chains above keep running so that
      // engaging again meets current state.
      if (w > 0.0f && wetGain > 0.0f) channels[j][i] = dryGain * in + wetGain * wet;
    }
  }
}

}  // namespace tso
