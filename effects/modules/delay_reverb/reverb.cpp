/*
 * Wraps a reverb network with mixing, wet filters, freeze and a sleep state. Each piece sets
 * targets from the parameters; a control tick every 16 samples then moves the slow glides,
 * redesigns the damping when needed and starts the network's interpolation. The sample loop feeds
 * the network through an input gain that already holds the wet level, then applies width, filters
 * and fades to its output. Once input and output have been quiet long enough, the tank is cleared
 * and only the dry path runs until louder input arrives.
 */
#include "effects/modules/delay_reverb/reverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};
constexpr std::array<std::string_view, 2> kMixLaws = {"send", "crossfade"};

constexpr std::array<ParamSpec, 15> kParams = {{
    {"mix", "Mix", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
    {"tail", "Tail", "s", ParamKind::Time, 0.2f, 20.0f, 1.5f, 1, {}},
    {"spread", "Spread", "", ParamKind::Linear, 0.0f, 2.0f, 1.0f, 1, {}},
    {"filter", "Filter", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}},
    {"freeze", "Freeze", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"air", "Air", "x", ParamKind::Linear, 0.1f, 1.2f, 0.6f, 0, {}},
    {"body", "Body", "x", ParamKind::Linear, 0.5f, 1.5f, 1.0f, 0, {}},
    {"scale", "Room scale", "x", ParamKind::Linear, 0.3f, 1.6f, 1.0f, 0, {}},
    {"reflections", "Reflections", "", ParamKind::Linear, 0.0f, 1.0f, 0.35f, 0, {}},
    {"predelay", "Pre-delay", "ms", ParamKind::Linear, 0.0f, 80.0f, 0.0f, 0, {}},
    {"predelay_beats", "Pre-delay (beats)", "beats", ParamKind::Beats, 0.0f, 1.0f, 0.0f, 0, {}},
    {"lowcut", "Low cut", "Hz", ParamKind::Frequency, 20.0f, 1000.0f, 20.0f, 0, {}},
    {"highcut", "High cut", "Hz", ParamKind::Frequency, 2000.0f, 20000.0f, 18000.0f, 0, {}},
    {"motion", "Motion", "", ParamKind::Linear, 0.0f, 1.0f, 0.3f, 0, {}},
    {"mix_law", "Mix law", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kMixLaws},
}};

constexpr float kSilence = 0.000031622778f;  // -90 dB
constexpr float kButterworthQ = 0.7071f;
constexpr double kPi = std::numbers::pi;

float sectionStep(const SvfCoeffs& c, SvfState& s, float x) { return svfStep(c, s, x); }

}  // namespace

Reverb::Reverb() { loadDefaults(); }

std::span<const ParamSpec> Reverb::params() const { return kParams; }

// Under "send" the wet part rises to full level at 0.5 with the dry part untouched, and only then
// does the dry part fall: 0.25 gives dry 1 and wet 0.71, 0.75 gives dry 0.71 and wet 1.
// "crossfade" gives 0.71 for both at 0.5. The ends are set apart so that they are exactly 0 and 1.
void Reverb::mixLawGains(float mix, bool crossfade, float& dry, float& wet) {
  const double m = std::clamp(double(mix), 0.0, 1.0);
  if (m <= 0.0) {
    dry = 1.0f;
    wet = 0.0f;
  } else if (m >= 1.0) {
    dry = 0.0f;
    wet = 1.0f;
  } else if (crossfade) {
    dry = float(std::cos(m * kPi / 2.0));
    wet = float(std::sin(m * kPi / 2.0));
  } else {
    wet = m < 0.5 ? float(std::sin(m * kPi)) : 1.0f;
    dry = m <= 0.5 ? 1.0f : float(std::cos((2.0 * m - 1.0) * kPi / 2.0));
  }
}

// Beats win over milliseconds when they are above zero and the tempo is usable. A quarter beat at
// 120 BPM is 125 ms; one beat at 30 BPM would be 2000 ms and is held at 1000.
float Reverb::predelayMs(double bpm) const {
  const float beats = paramValue(kPredelayBeats);
  const double ms = beats > 0.0f && bpm > 1.0 ? double(beats) * 60000.0 / bpm : double(paramValue(kPredelay));
  return float(std::min(1000.0, ms));
}

// Uses the tempo of the latest piece for a pre-delay in beats, and lengthens the tail by the
// larger of the body and air factors when one exceeds 1. With the default parameters the result is
// 2.25 s.
double Reverb::tailSeconds() const {
  if (paramValue(kFreeze) >= 0.5f) return std::numeric_limits<double>::infinity();
  const double predelay = double(predelayMs(lastBpm_)) / 1000.0;
  const float spread = std::max({1.0f, paramValue(kBody), paramValue(kAir)});
  return predelay + 1.5 * double(paramValue(kTail)) * double(spread);
}

// The wet gain sits in front of the network, not behind it, so lowering the mix or freezing stops
// new sound from entering while the tail already inside rings on. It depends on three ramps and
// must be refreshed when one of them moves.
void Reverb::updateMixGains() {
  float dry = 1.0f, wet = 0.0f;
  mixLawGains(mixRamp_.value, crossfadeLaw_, dry, wet);
  dryGain_ = dry;
  inputGain_ = (1.0f - freezeRamp_.value) * wet * fadeRamp_.value;
}

// The two gains follow a quarter circle, so their squares add up to 1. The default of 0.35 gives
// about 0.52 early and 0.85 late.
void Reverb::updateReflectionGains() {
  const float c = reflectionsRamp_.value;
  if (c >= 1.0f) {
    earlyGain_ = 1.0f;
    lateGain_ = 0.0f;
    return;
  }
  earlyGain_ = float(std::sin(double(c) * kPi / 2.0));
  lateGain_ = float(std::cos(double(c) * kPi / 2.0));
}

// The filter states go together with the network, or their remainder would sound into the emptied
// tank's silence. Coefficients stay as they are.
void Reverb::clearTank() {
  network_.clear();
  for (ReverbSvf* filter : {&lowCutFilter_, &highCutFilter_})
    for (SvfState& s : filter->states) s = {};
}

void Reverb::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  network_.prepare(sampleRate_);
  for (LinearRamp* ramp : {&mixRamp_, &spreadRamp_, &reflectionsRamp_}) ramp->prepare(sampleRate_, 20.0);
  freezeRamp_.prepare(sampleRate_, 15.0);
  fadeRamp_.prepare(sampleRate_, 15.0);
  predelayGlide_.prepare(sampleRate_, 50.0, 0.001f);
  motionGlide_.prepare(sampleRate_, 100.0, 0.00001f);
  tailGlide_.prepare(sampleRate_, 30.0, 0.0001f);
  airGlide_.prepare(sampleRate_, 50.0, 0.0001f);
  bodyGlide_.prepare(sampleRate_, 50.0, 0.0001f);
  lowCutGlide_.prepare(sampleRate_, 20.0, 0.0001f);
  highCutGlide_.prepare(sampleRate_, 20.0, 0.0001f);
  lowQGlide_.prepare(sampleRate_, 20.0, 0.00001f);
  highQGlide_.prepare(sampleRate_, 20.0, 0.00001f);
  for (ReverbSvf* filter : {&lowCutFilter_, &highCutFilter_}) {
    filter->sampleRate = sampleRate_;
    for (SvfState& s : filter->states) s = {};
  }
  // The 0.1 s of silence required before sleeping, 4800 samples at 48 kHz.
  holdSamples_ = std::max(1, roundHalfAway(0.1 * sampleRate_));
  // Comes last because reset() computes delay lengths in the prepared network and snaps the
  // prepared ramps.
  reset();
}

void Reverb::reset() {
  // A count of zero does two things in the next piece: the pre-delay snaps to its target, and the
  // first sample runs controlTick().
  sampleCounter_ = 0;
  silentCount_ = 0;
  rescalePending_ = rescaleDone_ = false;
  sleeping_ = true;
  requestedScale_ = paramValue(kScale);
  network_.computeDelayLengths(requestedScale_);
  clearTank();
  crossfadeLaw_ = paramValue(kMixLaw) > 0.5f;
  mixRamp_.snap(paramValue(kMix));
  spreadRamp_.snap(paramValue(kSpread));
  reflectionsRamp_.snap(paramValue(kReflections));
  freezeRamp_.snap(paramValue(kFreeze) > 0.5f ? 1.0f : 0.0f);
  fadeRamp_.snap(1.0f);
  motionGlide_.snap(paramValue(kMotion));
  // The floor keeps these values above zero, since controlTick() takes the logarithm of tail, body
  // and air.
  tailGlide_.snap(std::max(0.001f, paramValue(kTail)));
  airGlide_.snap(std::max(0.001f, paramValue(kAir)));
  bodyGlide_.snap(std::max(0.001f, paramValue(kBody)));
  lowCutGlide_.snap(std::max(0.001f, paramValue(kLowCut)));
  highCutGlide_.snap(std::max(0.001f, paramValue(kHighCut)));
  predelayGlide_.snap(0.0f);
  lowQGlide_.snap(kButterworthQ);
  highQGlide_.snap(kButterworthQ);
  network_.forgetModulationCells();
  updateMixGains();
  updateReflectionGains();
  // Forces a damping design at the next tick even if the parameters have not changed.
  network_.designCache().valid = false;
}

// The wet filters: "filter" below 0 darkens (lower high cut), above 0 thins (higher low cut),
// each with a rising resonance; |filter| <= 0.02 changes nothing.
void Reverb::retargetFilters() {
  const float f = paramValue(kFilter);
  // Rescales what lies beyond the dead zone to 0..1. A filter of -0.51 gives w = 0.5, a high cut
  // of 2000 Hz and a Q of about 1.11; +0.51 gives a low cut of about 316 Hz.
  const float w = std::clamp((std::fabs(f) - 0.02f) / 0.98f, 0.0f, 1.0f);
  float low = paramValue(kLowCut);
  float high = paramValue(kHighCut);
  float lowQ = kButterworthQ;
  float highQ = kButterworthQ;
  if (f < 0.0f && w > 0.0f) {
    // The minimum here, and the maximum in the other branch, let the knob narrow the band but not
    // open it beyond the two cut parameters.
    high = std::min(high, float(20000.0 * std::pow(0.01, double(w))));
    highQ = kButterworthQ + 0.8f * w;
  } else if (f > 0.0f && w > 0.0f) {
    low = std::max(low, float(20.0 * std::pow(250.0, double(w))));
    lowQ = kButterworthQ + 0.8f * w;
  }
  lowCutGlide_.setTarget(low);
  // Keeps the cutoff below half the sample rate: at 32 kHz it ends at 14400 Hz.
  highCutGlide_.setTarget(std::min(float(0.45 * sampleRate_), high));
  lowQGlide_.setTarget(lowQ);
  highQGlide_.setTarget(highQ);
}

// The skips of 16 match the call interval in processPiece(); changing one without the other alters
// the glide times. Rescaling comes before the cache check because the applied scale is part of the
// cache key.
void Reverb::controlTick() {
  for (LogSmoother* s : {&tailGlide_, &airGlide_, &bodyGlide_, &lowCutGlide_, &highCutGlide_}) s->skip(16);
  lowQGlide_.skip(16);
  highQGlide_.skip(16);

  // New delay lengths would tear the sound in the tank. While asleep there is none, so they change
  // at once; otherwise the output is first faded to zero.
  if (std::fabs(requestedScale_ - network_.appliedScale()) > 0.0001f) {
    if (sleeping_) {
      network_.computeDelayLengths(requestedScale_);
    } else if (!rescalePending_) {
      rescalePending_ = true;
      rescaleDone_ = false;
      fadeRamp_.setTarget(0.0f);
    }
  }
  // Passes here twice per rescale. When the fade-out has ended, the lengths change, the tank is
  // cleared and the fade-in starts; when that has ended too, the rescale is over. A scale changed
  // during the fade-out is picked up at the swap, and a later one starts a new round.
  if (rescalePending_ && !fadeRamp_.moving()) {
    if (!rescaleDone_) {
      network_.computeDelayLengths(requestedScale_);
      clearTank();
      fadeRamp_.setTarget(1.0f);
      rescaleDone_ = true;
    } else {
      rescalePending_ = false;
    }
  }

  ReverbNetwork::DesignCache& cache = network_.designCache();
  const bool wasInvalid = !cache.valid;
  const float tail = tailGlide_.linearValue;
  const float air = airGlide_.linearValue;
  const float body = bodyGlide_.linearValue;
  const float freeze = freezeRamp_.value;
  const float scale = network_.appliedScale();
  if (wasInvalid || tail != cache.tail || air != cache.air || body != cache.body || freeze != cache.freeze ||
      scale != cache.scale) {
    float decay = tail, bodyFactor = body, airFactor = air;
    // Freeze blends on a logarithmic scale towards a decay of 1000 s and equal decay factors of 1.
    // Halfway, a tail of 1.5 s becomes about 38.7 s.
    if (freeze > 0.0f) {
      const double f = double(freeze);
      decay = float(std::exp(std::log(double(tail)) * (1.0 - f) + std::log(1000.0) * f));
      bodyFactor = float(std::exp(std::log(double(body)) * (1.0 - f)));
      airFactor = float(std::exp(std::log(double(air)) * (1.0 - f)));
    }
    network_.designDamping(decay, bodyFactor, airFactor);
    // Stores the values from before the freeze blend, the same ones the comparison above uses.
    cache = {true, tail, air, body, freeze, scale};
  }
  // Longer tails get less gain: at scale 1 a tail of 1.5 s gives 0.68 and one of 20 s about 0.36.
  network_.setOutputGainTarget(
      float(0.68 * std::pow(double(tail) / 1.5, -0.25) * std::sqrt(double(network_.appliedScale()))));
  network_.startInterpolation(wasInvalid);

  lowCutFilter_.coeffs = makeSvfCoeffs(int(SvfMode::Highpass), sampleRate_, lowCutGlide_.linearValue, lowQGlide_.value, 0.0);
  highCutFilter_.coeffs = makeSvfCoeffs(int(SvfMode::Lowpass), sampleRate_, highCutGlide_.linearValue, highQGlide_.value, 0.0);
  network_.flushDampingStates();
}

void Reverb::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  const Transport t = transport != nullptr ? *transport : Transport{};
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length, t); }, [&] { reset(); });
}

void Reverb::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  lastBpm_ = transport.bpm;
  const bool law = paramValue(kMixLaw) > 0.5f;
  mixRamp_.setTarget(paramValue(kMix));
  freezeRamp_.setTarget(paramValue(kFreeze) > 0.5f ? 1.0f : 0.0f);
  spreadRamp_.setTarget(paramValue(kSpread));
  reflectionsRamp_.setTarget(paramValue(kReflections));
  motionGlide_.setTarget(paramValue(kMotion));
  tailGlide_.setTarget(paramValue(kTail));
  airGlide_.setTarget(paramValue(kAir));
  bodyGlide_.setTarget(paramValue(kBody));
  requestedScale_ = paramValue(kScale);
  const float predelayTarget = float(double(predelayMs(transport.bpm)) * 0.001 * sampleRate_);
  // Nothing has been played since the reset, so the pre-delay can start at its target instead of
  // gliding up from zero, which would bend the pitch.
  if (sampleCounter_ == 0)
    predelayGlide_.snap(predelayTarget);
  else
    predelayGlide_.setTarget(predelayTarget);
  retargetFilters();
  // The gains are otherwise refreshed only while a ramp moves, so a new law would have no effect
  // with the mix at rest.
  if (law != crossfadeLaw_) {
    crossfadeLaw_ = law;
    updateMixGains();
  }

  const bool stereo = numChannels > 1;
  for (int i = 0; i < numSamples; ++i) {
    if (sampleCounter_ % 16 == 0) controlTick();
    if (mixRamp_.moving() || freezeRamp_.moving() || fadeRamp_.moving()) {
      mixRamp_.next();
      freezeRamp_.next();
      fadeRamp_.next();
      updateMixGains();
    }
    if (reflectionsRamp_.moving()) {
      reflectionsRamp_.next();
      updateReflectionGains();
    }
    const float width = spreadRamp_.next();
    const float predelay = predelayGlide_.next();
    const float motion = motionGlide_.next();
    // The flag marks the last of the 16 samples of the interval that controlTick() opened.
    network_.stepInterpolation(sampleCounter_ % 16 == 15);

    const float inL = channels[0][i];
    const float inR = stereo ? channels[1][i] : inL;
    // Measured after the input gain, so a zero mix or a full freeze counts as silence however loud
    // the input is.
    const float inputLevel = std::max(std::fabs(inL), std::fabs(inR)) * inputGain_;
    if (sleeping_) {
      if (inputLevel < kSilence) {
        if (dryGain_ != 1.0f) {
          channels[0][i] = inL * dryGain_;
          if (stereo) channels[1][i] = inR * dryGain_;
        }
        // The counter runs on during sleep to keep the control ticks coming; without it the glides
        // and the rescale check would stop.
        ++sampleCounter_;
        continue;
      }
      sleeping_ = false;
      silentCount_ = 0;
    }

    const ReverbNetwork::Output net = network_.process(inL, inR, predelay, inputGain_, motion, sampleCounter_);
    const float late = lateGain_ * network_.outputGain();
    float left = 0.48f * earlyGain_ * net.earlyL + late * net.lateL;
    float right = 0.48f * earlyGain_ * net.earlyR + late * net.lateR;
    const float mid = (left + right) / 2.0f;
    // Width scales only the difference of the sides. With left 1 and right 0, width 0 gives 0.5 on
    // both, and width 2 gives 1.5 and -0.5.
    const float side = (left - right) / 2.0f * width;
    left = mid + side;
    right = mid - side;
    const float fade = fadeRamp_.value;
    const float wetL = sectionStep(highCutFilter_.coeffs, highCutFilter_.states[0],
                                   sectionStep(lowCutFilter_.coeffs, lowCutFilter_.states[0], left)) * fade;
    const float wetR = sectionStep(highCutFilter_.coeffs, highCutFilter_.states[1],
                                   sectionStep(lowCutFilter_.coeffs, lowCutFilter_.states[1], right)) * fade;
    if (stereo) {
      channels[0][i] = inL * dryGain_ + wetL;
      channels[1][i] = inR * dryGain_ + wetR;
    } else {
      channels[0][i] = inL * dryGain_ + (wetL + wetR) * 0.5f;
    }

    // The fade of a rescale silences the output by itself, so sleep is barred until the rescale is
    // over.
    if (inputLevel < kSilence && std::max(std::fabs(wetL), std::fabs(wetR)) < kSilence && !rescalePending_) {
      // The pre-delay is part of the wait because sound still inside it has not reached the output
      // yet. At 48 kHz with 80 ms this takes 3840 + 2 + 4800 = 8642 quiet samples in a row; one
      // louder sample starts the count again.
      if (++silentCount_ >= int(predelay) + 2 + holdSamples_) {
        clearTank();
        sleeping_ = true;
        silentCount_ = 0;
      }
    } else {
      silentCount_ = 0;
    }
    ++sampleCounter_;
  }
}

}  // namespace tso
