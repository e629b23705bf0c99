/*
 * Lowers the apparent sample rate and bit depth of the signal. Each sample runs through a
 * low-pass, a hold that takes and rounds a new value when the phase wraps, a second low-pass, a
 * high-pass and the dry/wet mix. Phase, dither and envelope are shared by the channels, while
 * filter states and held values are kept per channel. Parameters are read once per piece and
 * approached by gliding, and the audio is left untouched while the effect is inactive.
 */
#include "effects/modules/distortion/crush.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<ParamSpec, 7> kParams = {{
    {"rate_hz", "Rate", "Hz", ParamKind::Frequency, 100.0f, 24000.0f, 4000.0f, 1, {}},
    {"bits", "Bits", "bits", ParamKind::Linear, 1.0f, 16.0f, 8.0f, 1, {}},
    {"dither", "Dither", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"pre_filter", "Pre-filter", "%", ParamKind::Linear, 0.0f, 100.0f, 50.0f, 0, {}},
    {"post_smooth", "Smooth", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"thin_hz", "Thin", "Hz", ParamKind::Frequency, 20.0f, 2000.0f, 20.0f, 0, {}},
    {"mix", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
}};

// The Butterworth section of these filters: Q 0.70710677 in single precision.
SvfCoeffs butterworth(SvfMode mode, double rate, double cutoffHz) {
  return makeSvfCoeffs(int(mode), rate, cutoffHz, double(0.70710677f), 0.0);
}

void flush(SvfState& s) {
  s.s1 = flushTiny(s.s1);
  s.s2 = flushTiny(s.s2);
}

}  // namespace

Crush::Crush() { loadDefaults(); }

std::span<const ParamSpec> Crush::params() const { return kParams; }

// A xorshift state of 0 would stay 0, so the seed must not be 0. The upper 24 bits fit a float
// exactly and give values from 0 up to, but not including, 1.
float Crush::nextRandom() {
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  return float(noise_ >> 8) * 0x1p-24f;
}

void Crush::updateLowPasses() {
  const float rate = holdRate_.linearValue;
  // Both cutoffs follow the hold rate: 4000 Hz gives 1800 Hz before the hold, just under its
  // Nyquist limit, and 2000 Hz after it.
  preFilter_ = butterworth(SvfMode::Lowpass, sampleRate_, double(0.45f * rate));
  smoothFilter_ = butterworth(SvfMode::Lowpass, sampleRate_, double(0.5f * rate));
}

void Crush::updateThin() {
  const float cutoff = thinHz_.linearValue;
  thinFilter_ = butterworth(SvfMode::Highpass, sampleRate_, double(cutoff));
  // Fades the high-pass in from 0 at 20 Hz to 1 at 25 Hz, so leaving the lowest setting does not
  // switch it in abruptly.
  thinAmount_ = std::clamp(std::log2(cutoff / 20.0f) / std::log2(1.25f), 0.0f, 1.0f);
}

void Crush::clearState() {
  for (ChannelState& c : channels_) c = ChannelState{};
  envelope_ = 0.0f;
  noise_ = 0x9E3779B9u;
  // One step short of 1, so at an unchanged rate the next sample is taken at once. From 0, a 4000
  // Hz hold at 48 kHz would stay silent for about 12 samples.
  holdPhase_ = 1.0 - std::min(0.5 * sampleRate_, double(holdRate_.linearValue)) / sampleRate_;
}

void Crush::retarget() {
  holdRate_.setTarget(paramValue(kRateHz));
  thinHz_.setTarget(paramValue(kThinHz));
  bits_.setTarget(paramValue(kBits));
  dither_.setTarget(paramValue(kDither) * 0.01f);
  preAmount_.setTarget(paramValue(kPreFilter) * 0.01f);
  smoothAmount_.setTarget(paramValue(kPostSmooth) * 0.01f);
  amount_.setTarget(paramValue(kMix) * 0.01f);
}

void Crush::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  holdRate_.prepare(sampleRate_, 7.0, 1e-4f);
  thinHz_.prepare(sampleRate_, 7.0, 1e-4f);
  bits_.prepare(sampleRate_, 7.0, 1e-4f);
  dither_.prepare(sampleRate_, 20.0);
  preAmount_.prepare(sampleRate_, 20.0);
  smoothAmount_.prepare(sampleRate_, 20.0);
  amount_.prepare(sampleRate_, 10.0);
  riseCoeff_ = float(std::exp(-1.0 / (0.001 * sampleRate_)));
  fallCoeff_ = float(std::exp(-1.0 / (0.050 * sampleRate_)));
  reset();
}

void Crush::reset() {
  holdRate_.snap(paramValue(kRateHz));
  thinHz_.snap(paramValue(kThinHz));
  bits_.snap(paramValue(kBits));
  dither_.snap(paramValue(kDither) * 0.01f);
  preAmount_.snap(paramValue(kPreFilter) * 0.01f);
  smoothAmount_.snap(paramValue(kPostSmooth) * 0.01f);
  amount_.snap(paramValue(kMix) * 0.01f);
  updateLowPasses();
  updateThin();
  clearState();
  active_ = paramValue(kMix) > 0.0f;
}

void Crush::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Crush::processPiece(float* const* channels, int numChannels, int numSamples) {
  retarget();
  const float amountParam = paramValue(kMix);
  if (!active_) {
    if (amountParam <= 0.0f) return;
    // Drops the held values and filter states of the last active stretch, which would otherwise
    // sound again.
    clearState();
    active_ = true;
  }
  for (int i = 0; i < numSamples; ++i) {
    if (holdRate_.moving) {
      holdRate_.next();
      updateLowPasses();
    }
    if (thinHz_.moving) {
      thinHz_.next();
      updateThin();
    }
    const float bits = bits_.next();
    const float dither = dither_.next();
    const float pre = preAmount_.next();
    const float smooth = smoothAmount_.next();
    const float amount = amount_.next();

    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c) peak = std::max(peak, std::fabs(channels[c][i]));
    envelope_ = peak + (envelope_ - peak) * (peak > envelope_ ? riseCoeff_ : fallCoeff_);

    // Capping the rate at half the sample rate keeps w at 0.5 or less, so a single subtraction
    // after the wrap is enough.
    const double w = std::min(0.5 * sampleRate_, double(holdRate_.linearValue)) / sampleRate_;
    holdPhase_ += w;
    bool due = false;
    float fraction = 0.0f, step = 0.0f, offset = 0.0f;
    if (holdPhase_ >= 1.0) {
      holdPhase_ -= 1.0;
      due = true;
      // The wrap falls between two samples, and this is how far back it lies. With w at 0.4 and
      // the phase going from 0.7 to 0.1, it is 0.25, and the value taken is 0.75 * y + 0.25 *
      // previous.
      fraction = float(holdPhase_ / w);
      step = std::exp2(1.0f - bits);
      const float r1 = nextRandom();
      const float r2 = nextRandom();
      // Triangular noise of less than one step either way, where a step is 1/128 at 8 bits. Once
      // the envelope drops below a step the noise shrinks with it, so silence gets no hiss.
      offset = (r1 - r2) * step * dither * std::min(1.0f, envelope_ / step);
    }
    for (int c = 0; c < numChannels; ++c) {
      ChannelState& state = channels_[c];
      const float x = channels[c][i];
      const float y = x + (svfStep(preFilter_, state.pre, x) - x) * pre;
      if (due) state.held = step * std::nearbyint((y - (y - state.previous) * fraction + offset) / step);
      state.previous = y;
      float z = state.held + (svfStep(smoothFilter_, state.smooth, state.held) - state.held) * smooth;
      if (thinAmount_ > 0.0f) z = z + (svfStep(thinFilter_, state.thin, z) - z) * thinAmount_;
      channels[c][i] = x + (z - x) * amount;
    }
    // Both must be 0: the parameter alone would cut a fade-out short, and the glide alone could
    // stop a fade-in at its start.
    if (amountParam <= 0.0f && amount <= 0.0f) {
      active_ = false;
      break;
    }
  }
  for (ChannelState& c : channels_) {
    flush(c.pre);
    flush(c.smooth);
    flush(c.thin);
  }
  envelope_ = flushTiny(envelope_);
}

}  // namespace tso
