/*
 * Blends the input with several delayed, slowly wavering copies of itself. process hands finite
 * stretches to processPiece, which while awake filters the input into the delay lines and sums the
 * voices sample by sample. Whenever samplesLeft_ reaches 0 it calls controlUpdate, which glides
 * the settings, advances the phases, chooses and fades the layout slots and has updateVoices write
 * the start and step values that the sample loop interpolates. prepare must come before audio: it
 * sizes the lines, sets the rate-dependent constants and ends in reset, which snaps the smoothers
 * and builds slot 0.
 */
#include "effects/modules/modulation/chorus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/lfo_shape.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 3> kModes = {"classic", "rich", "ensemble"};
// The index is the shape number that lfo switches on, so reordering the names changes the sound of
// stored settings.
constexpr std::array<std::string_view, 4> kShapes = {"sine", "triangle", "drift", "strings"};
constexpr std::array<std::string_view, 5> kIntensities = {"manual", "1", "2", "3", "4"};

// Rows must stay in the order of Chorus::Param, because those enumerators are the indices given to
// paramValue.
constexpr std::array<ParamSpec, 13> kParams = {{
    {"mode", "Mode", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kModes},
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"depth", "Depth", "ms", ParamKind::Linear, 0.0f, 10.0f, 2.0f, 1, {}},
    {"detune", "Detune", "ct", ParamKind::Linear, 0.0f, 30.0f, 8.0f, 0, {}},
    {"speed", "Speed", "Hz", ParamKind::Frequency, 0.02f, 8.0f, 0.4f, 1, {}},
    {"width", "Width", "%", ParamKind::Linear, 0.0f, 100.0f, 70.0f, 1, {}},
    {"voices", "Voices", "", ParamKind::Linear, 2.0f, 8.0f, 6.0f, 0, {}},
    {"delay", "Base delay", "ms", ParamKind::Time, 1.0f, 30.0f, 5.0f, 0, {}},
    {"shape", "Shape", "", ParamKind::Choice, 0.0f, 3.0f, 0.0f, 0, kShapes},
    {"lowcut", "Low cut", "Hz", ParamKind::Frequency, 20.0f, 600.0f, 120.0f, 0, {}},
    {"tone", "Tone", "Hz", ParamKind::Frequency, 2000.0f, 20000.0f, 12000.0f, 0, {}},
    {"cycle", "Cycle", "beats", ParamKind::Beats, 0.0f, 64.0f, 0.0f, 0, {}},
    {"intensity", "Intensity", "", ParamKind::Choice, 0.0f, 4.0f, 0.0f, 1, kIntensities},
}};

constexpr Chorus::Settings kIntensityTable[4] = {
    {1.0f, 0.25f, 5.0f, 50.0f, 4.0f},
    {2.0f, 0.4f, 6.0f, 70.0f, 8.0f},
    {3.0f, 0.6f, 7.0f, 100.0f, 12.0f},
    {4.0f, 0.8f, 8.0f, 100.0f, 18.0f},
};

// Samples per control step. Step sizes, smoother skips and the interpolation index all use it, so
// they stay consistent if it changes.
constexpr int kTick = 8;
constexpr double kPi = std::numbers::pi;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// The low cut's Q in single precision; its damping is 1 / 0.70710677 = 1.4142135865763297.
constexpr float kButterworthQ = 0.70710677f;

// floor rounds down for negative input too, so the result stays at or above zero: -0.25 gives
// 0.75.
double frac(double x) { return x - std::floor(x); }

std::uint64_t mixBits(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z;
}

// The top 24 bits become a value from -1 up to but not including 1. The high bits are used because
// the closing multiply in mixBits carries the influence of the lower bits upwards.
float noiseValue(std::uint64_t z) { return float(double(z >> 40) * 0x1p-23 - 1.0); }

}  // namespace

// Resets the used voices and derives fixed offsets from their index, so the same arguments give
// the same layout. It leaves gain and gainTarget alone; the caller must set both.
void ChorusLayout::build(int layoutMode, int count, int layoutShape) {
  mode = layoutMode;
  shape = layoutShape;
  voiceCount = count;
  valid = true;
  // Real widths lie between 0 and 1, so -1 never matches and forces updateVoices to compute the
  // pan gains on its next call.
  panWidth = -1.0f;
  const int h = count / 2;
  for (int i = 0; i < count; ++i) {
    Voice& v = voices[i];
    v = Voice{};
    v.seed = std::uint32_t(i) * 7919u + std::uint32_t(layoutMode) * 104729u + 0x5EED0000u;
    // Multiples of this fraction scatter the delays without clustering: voices 0, 1 and 2 get
    // about 0.618, 0.236 and 0.854.
    const double golden = frac(double(i + 1) * 0.6180339887498949);
    if (layoutMode == 0) {
      v.side = i == 0 ? -1 : 1;
    } else if (layoutMode == 1) {
      // The first half goes left and the second half right, each spaced evenly over the cycle.
      // With 6 voices, each side has phase offsets 0, 1/3 and 2/3 and spreads 1, 0.75 and 0.5.
      v.side = i < h ? -1 : 1;
      v.phaseOffset = double(i % h) / double(h);
      v.spread = 1.0f - 0.25f * float(i % h);
      v.delayFactor = float(1.0 + 0.35 * golden);
    } else {
      v.delayFactor = float(1.0 + 0.9 * golden);
      // An odd count leaves one voice without a partner; it sits in the centre with a group of its
      // own. Five voices give pairs in groups 0 and 1 and the single voice in group 2.
      if (count % 2 == 1 && i == count - 1) {
        v.side = 0;
        v.spread = 0.0f;
        v.phaseOffset = 0.0;
        v.group = h;
      } else {
        v.group = i / 2;
        v.side = i % 2 == 1 ? 1 : -1;
        // The two voices of a pair share a group but run half a cycle apart, so with a periodic
        // shape they move in opposition.
        v.phaseOffset = i % 2 == 1 ? 0.5 : 0.0;
        v.spread = float(h - i / 2) / float(h);
      }
    }
  }
  // At most 4 for 8 voices, which just fills groups; raising the voice limit needs a larger
  // kMaxGroups as well.
  groupCount = layoutMode == 2 ? h + count % 2 : 0;
  for (int g = 0; g < groupCount; ++g) {
    groups[g].rateFactor = float(0.8 + 0.4 * frac(double(g + 1) * 0.7548776662466927));
    const float r = noiseValue(mixBits(0xC0FFEE00C0FFEEull + std::uint64_t(g) * kGolden));
    groups[g].phase = 0.5 + 0.5 * double(r);
  }
}

void ChorusLayout::clearVoiceStates() {
  for (Voice& v : voices) {
    v.delayTarget = v.delayStart = v.delayStep = 0.0;
    v.leftStart = v.leftStep = v.rightStart = v.rightStep = 0.0f;
  }
}

float Chorus::hashNoise(std::uint32_t seed, std::int64_t k) {
  const std::uint64_t z = std::uint64_t(seed) * 0x100000001ull + std::uint64_t(k) * kGolden;
  return noiseValue(mixBits(z));
}

// Interpolates between hashed values at whole numbers with a smoothstep curve, whose slope is zero
// at each of them, so the noise has no corners. At t = 0.5 the weight is exactly one half.
float Chorus::smoothNoise(std::uint32_t seed, double x) {
  const double k = std::floor(x);
  const float t = float(x - k);
  const float a = hashNoise(seed, std::int64_t(k));
  const float b = hashNoise(seed, std::int64_t(k) + 1);
  return a + (b - a) * t * t * (3.0f - 2.0f * t);
}

Chorus::Chorus() { loadDefaults(); }

std::span<const ParamSpec> Chorus::params() const { return kParams; }

double Chorus::tailSeconds() const { return (double(paramValue(kDelay)) + double(paramValue(kDepth))) / 1000.0; }

// A preset replaces just these five values. Filters, shape, mode, voice count, amount and cycle
// still come from the parameters.
Chorus::Settings Chorus::currentSettings() const {
  const int intensity = choiceIndex(paramValue(kIntensity), 0, 4);
  if (intensity > 0) return kIntensityTable[intensity - 1];
  return {paramValue(kDepth), paramValue(kSpeed), paramValue(kDelay), paramValue(kWidth), paramValue(kDetune)};
}

Chorus::Choice Chorus::layoutChoice() const {
  const int mode = choiceIndex(paramValue(kMode), 0, 2);
  const int voices = choiceIndex(paramValue(kVoices), 2, 8);
  // Classic ignores the voice count and uses 2; rich turns 2 to 4 into 4 and 5 to 8 into 6;
  // ensemble takes the number as it is.
  const int count = mode == 0 ? 2 : (mode == 1 ? (voices < 5 ? 4 : 6) : voices);
  return {mode, count, choiceIndex(paramValue(kShape), 0, 3)};
}

float Chorus::lfo(int shape, double phase, std::uint32_t seed, double elapsed, double extra) const {
  switch (shape) {
    case 1: return lfoShapeValue(frac(phase), {1, 0.5f, 0.0f, 0.0f});
    // The phase goes in unwrapped because its whole part selects the noise points; wrapped, the
    // drift would repeat the same segment each cycle. This is why phase_ and the group phases keep
    // counting up.
    case 2: return 0.5f + 0.5f * smoothNoise(seed, phase);
    // Adds an eighth-strength 6 Hz ripple timed by elapsed_, so its rate does not follow the speed
    // setting.
    case 3:
      return lfoShapeValue(frac(phase), {0, 0.5f, 0.0f, 0.0f}) +
             0.125f * lfoShapeValue(frac(6.0 * elapsed + extra), {0, 0.5f, 0.0f, 0.0f});
    default: return lfoShapeValue(frac(phase), {0, 0.5f, 0.0f, 0.0f});
  }
}

// Ensemble takes its modulation depth from the detune and ignores the depth setting; the other
// layouts do the reverse.
double Chorus::voiceDelaySamples(const ChorusLayout& slot, const ChorusLayout::Voice& voice) const {
  double value;
  if (slot.mode == 2) {
    const ChorusLayout::Group& group = slot.groups[voice.group];
    const double rate = std::max(double(group.rateFactor) * double(speed_.linearValue), 0.001);
    // A sine delay of amplitude d seconds bends pitch by at most 2 * pi * rate * d, so this solves
    // for d. For 8 cents at 0.4 Hz the ratio is 0.00463 and d about 1.84 ms. The 10 ms cap means
    // very slow rates reach less detune than asked; the floor on rate prevents division by zero.
    const double d = std::min(detuneRatio_ / (2.0 * kPi * rate), 0.01);
    value = baseSeconds_ * double(voice.delayFactor) +
            2.0 * d * double(lfo(slot.shape, voice.phaseOffset + group.phase, voice.seed, elapsed_,
                                 0.37 * double(voice.group) + voice.phaseOffset));
  } else {
    // Width also shifts the right voices in phase, up to half a cycle behind the left ones at 100
    // %.
    const double w = voice.side > 0 ? 0.5 * double(phaseWidth_.value) : 0.0;
    value = baseSeconds_ * double(voice.delayFactor) +
            depthSeconds_ * double(lfo(slot.shape, voice.phaseOffset + phase_ + w, voice.seed, elapsed_, voice.phaseOffset + w));
    // Rich voices wander by up to a further tenth of the depth, with a new noise point every 10
    // seconds. The changed seed keeps this apart from the drift shape's noise.
    if (slot.mode == 1)
      value += (0.5 + 0.5 * double(smoothNoise(voice.seed ^ 0xD71Fu, 0.1 * elapsed_))) * 0.1 * depthSeconds_;
  }
  // The upper bound is the reach the lines were sized for in prepare, which adds a few samples of
  // margin for the cubic read.
  return std::clamp(value * sampleRate_, 1.0, 0.1 * sampleRate_);
}

void Chorus::deriveTickValues() {
  // Time at the end of the coming tick, because the voice targets computed from it are reached on
  // the tick's last sample.
  elapsed_ = double(ticks_ + 1) * kTick / sampleRate_;
  baseSeconds_ = double(baseDelay_.linearValue) * 0.001;
  depthSeconds_ = double(depth_.value) * 0.001;
  detuneRatio_ = std::exp2(double(detune_.value) / 1200.0) - 1.0;
}

// Sets the line each voice follows over the next tick. With snap the voice starts directly at its
// target; otherwise it continues from where the last tick ended, so delay and gains have no jumps.
void Chorus::updateVoices(ChorusLayout& slot, float normalisation, bool snap) {
  const float scale = float(std::sin(double(slot.gain) * kPi / 2.0)) * normalisation;
  const float width = panWidth_.value;
  if (width != slot.panWidth) {
    slot.panWidth = width;
    for (int i = 0; i < slot.voiceCount; ++i) {
      ChorusLayout::Voice& v = slot.voices[i];
      const double x = std::clamp(double(v.side) * double(width) * double(v.spread), -1.0, 1.0);
      // Maps -1..1 to a quarter circle, so the squared gains add up to 1. Width 0.7 on an outer
      // right voice gives about 0.233 left and 0.972 right.
      const double angle = (x + 1.0) * kPi / 4.0;
      v.leftGain = float(std::cos(angle));
      v.rightGain = float(std::sin(angle));
    }
  }
  for (int i = 0; i < slot.voiceCount; ++i) {
    ChorusLayout::Voice& v = slot.voices[i];
    const double target = voiceDelaySamples(slot, v);
    const float left = v.leftGain * scale;
    const float right = v.rightGain * scale;
    if (snap) {
      v.delayTarget = v.delayStart = target;
      v.delayStep = 0.0;
      v.leftStart = left;
      v.rightStart = right;
      v.leftStep = v.rightStep = 0.0f;
      continue;
    }
    // Moves the starts to the end of the previous tick first; the steps below are measured from
    // there.
    v.delayStart += v.delayStep * kTick;
    v.leftStart += v.leftStep * kTick;
    v.rightStart += v.rightStep * kTick;
    v.delayTarget += (target - v.delayTarget) * delaySmoothing_;
    v.delayStep = (v.delayTarget - v.delayStart) / kTick;
    v.leftStep = (left - v.leftStart) / kTick;
    v.rightStep = (right - v.rightStart) / kTick;
  }
}

void Chorus::updateFilters(bool lowCut, bool tone) {
  if (lowCut) lowCut_ = makeSvfCoeffs(int(SvfMode::Highpass), sampleRate_, lowCutHz_.linearValue, double(kButterworthQ), 0.0);
  if (tone) toneCoeff_ = onePoleCoeff(sampleRate_, toneHz_.linearValue);
}

void Chorus::controlUpdate(double beatAtTickEnd, double beatsPerTick, bool playing) {
  const Settings settings = currentSettings();
  const float cycle = paramValue(kCycle);
  depth_.setTarget(settings.depthMs);
  baseDelay_.setTarget(settings.delayMs);
  panWidth_.setTarget(settings.widthPercent * 0.01f);
  phaseWidth_.setTarget(settings.widthPercent * 0.01f);
  detune_.setTarget(settings.detuneCents);
  lowCutHz_.setTarget(paramValue(kLowCut));
  toneHz_.setTarget(paramValue(kTone));
  depth_.skip(kTick);
  baseDelay_.skip(kTick);
  panWidth_.skip(kTick);
  phaseWidth_.skip(kTick);
  detune_.skip(kTick);
  // Taken before skip, so a skip that ends a glide still leads to a redesign with the final
  // frequency.
  const bool lowCutMoved = lowCutHz_.moving;
  const bool toneMoved = toneHz_.moving;
  lowCutHz_.skip(kTick);
  toneHz_.skip(kTick);
  updateFilters(lowCutMoved, toneMoved);
  // With a cycle the oscillator runs at the tempo; a tempo below 1 counts as 1.
  speed_.setTarget(cycle > 0.0f ? float(std::max(1.0, tempo_) / (60.0 * double(cycle))) : settings.speedHz);
  speed_.skip(kTick);

  if (cycle <= 0.0f) {
    phase_ += double(speed_.linearValue) * kTick / sampleRate_;
    resync_ = false;
  } else {
    // The phase is tied to the song position: beat 6 with a 4-beat cycle is phase 1.5. After a
    // reset it jumps there at once; later it is pulled in gradually.
    const double target = beatAtTickEnd / double(cycle);
    if (resync_) {
      phase_ = target;
      resync_ = false;
    } else {
      const double predicted = phase_ + (playing ? beatsPerTick / double(cycle) : 0.0);
      double error = target - predicted;
      // Wraps the error to at most half a cycle, so the correction takes the shorter way: 0.9
      // ahead becomes 0.1 back.
      error -= std::floor(error + 0.5);
      phase_ = predicted + error * phaseCorrection_;
    }
  }

  const Choice choice = layoutChoice();
  ChorusLayout& current = slots_[active_];
  ChorusLayout& other = slots_[1 - active_];
  bool rebuilt = false;
  // A slot that already holds the wanted layout just swaps roles, which lets a change be undone in
  // mid-fade. A third layout waits until the other slot is silent, since rebuilding it earlier
  // would cut off sounding voices; the test runs again each tick.
  if (!current.holds(choice.mode, choice.count, choice.shape)) {
    if (other.holds(choice.mode, choice.count, choice.shape)) {
      current.gainTarget = 0.0f;
      other.gainTarget = 1.0f;
      active_ = 1 - active_;
    } else if (!(other.valid && other.gain > 0.0f)) {
      other.build(choice.mode, choice.count, choice.shape);
      other.gain = 0.0f;
      other.gainTarget = 1.0f;
      current.gainTarget = 0.0f;
      active_ = 1 - active_;
      rebuilt = true;
    }
  }

  deriveTickValues();
  for (ChorusLayout& slot : slots_) {
    if (slot.gain < slot.gainTarget) slot.gain = std::min(slot.gainTarget, slot.gain + slotFadeStep_);
    if (slot.gain > slot.gainTarget) slot.gain = std::max(slot.gainTarget, slot.gain - slotFadeStep_);
    if (slot.valid && slot.mode == 2)
      for (int g = 0; g < slot.groupCount; ++g) {
        ChorusLayout::Group& group = slot.groups[g];
        // Each group's rate wanders by up to 5 % around its own factor, so the pairs do not stay
        // in step.
        group.phase += (1.0 + 0.05 * double(smoothNoise(std::uint32_t(856823 + g), 0.05 * elapsed_))) *
                       double(group.rateFactor) * double(speed_.linearValue) * kTick / sampleRate_;
      }
  }
  // Sums each slot's squared gain times its voices, after the fades have moved, to hold the total
  // power level. Six voices alone give 1/sqrt(6), about 0.41; halfway between 2 and 6 voices the
  // sum is 4 and the factor 0.5.
  double sum = 0.0;
  for (const ChorusLayout& slot : slots_) {
    if (!slot.valid) continue;
    const double s = std::sin(double(slot.gain) * kPi / 2.0);
    sum += s * s * double(slot.voiceCount);
  }
  const float normalisation = sum > 1e-9 ? float(1.0 / std::sqrt(sum)) : 0.0f;
  if (!sleeping_) {
    for (int s = 0; s < 2; ++s) {
      ChorusLayout& slot = slots_[s];
      // A new or woken layout snaps, as its voices have no earlier delay to glide from.
      if (slot.audible())
        updateVoices(slot, normalisation, justWoken_ || (rebuilt && s == active_));
      else
        slot.clearVoiceStates();
    }
    justWoken_ = false;
  }
  ++ticks_;
}

void Chorus::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  lineLimit_ = int(std::ceil(0.1 * sampleRate_)) + 4;
  for (DelayLine& line : lines_) line.prepare(lineLimit_);
  amount_.prepare(sampleRate_, 15.0);
  depth_.prepare(sampleRate_, 30.0, 1e-5f);
  speed_.prepare(sampleRate_, 50.0, 1e-4f);
  baseDelay_.prepare(sampleRate_, 80.0, 1e-4f);
  panWidth_.prepare(sampleRate_, 15.0, 1e-5f);
  phaseWidth_.prepare(sampleRate_, 250.0, 1e-5f);
  detune_.prepare(sampleRate_, 100.0, 1e-4f);
  lowCutHz_.prepare(sampleRate_, 30.0, 1e-4f);
  toneHz_.prepare(sampleRate_, 30.0, 1e-4f);
  const double tickSeconds = double(kTick) / sampleRate_;
  // Delay targets settle with a 2 ms time constant, the phase correction with 250 ms, and a layout
  // fade takes 25 ms, which is 150 ticks at 48 kHz.
  delaySmoothing_ = 1.0 - std::exp(-tickSeconds / 0.002);
  phaseCorrection_ = 1.0 - std::exp(-4.0 * tickSeconds);
  slotFadeStep_ = float(tickSeconds / 0.025);
  idleLimit_ = roundHalfAway(0.05 * sampleRate_);
  reset();
}

void Chorus::clearSignal() {
  for (DelayLine& line : lines_) line.clear();
  for (int c = 0; c < 2; ++c) {
    lowCutState_[c] = {};
    toneState_[c] = 0.0f;
  }
}

// Order matters: filters are designed from the snapped frequencies, and updateVoices needs the
// built slot and the values of deriveTickValues.
void Chorus::reset() {
  const Settings settings = currentSettings();
  amount_.snap(paramValue(kAmount) * 0.01f);
  depth_.snap(settings.depthMs);
  speed_.snap(settings.speedHz);
  baseDelay_.snap(settings.delayMs);
  panWidth_.snap(settings.widthPercent * 0.01f);
  phaseWidth_.snap(settings.widthPercent * 0.01f);
  detune_.snap(settings.detuneCents);
  lowCutHz_.snap(paramValue(kLowCut));
  toneHz_.snap(paramValue(kTone));
  updateFilters(true, true);
  clearSignal();
  phase_ = 0.0;
  resync_ = true;
  ticks_ = 0;
  samplesLeft_ = 0;
  flushCounter_ = 0;
  idleCount_ = 0;
  sleeping_ = false;
  justWoken_ = false;
  const Choice choice = layoutChoice();
  active_ = 0;
  slots_[0].build(choice.mode, choice.count, choice.shape);
  slots_[0].gain = slots_[0].gainTarget = 1.0f;
  slots_[1] = ChorusLayout{};
  deriveTickValues();
  updateVoices(slots_[0], float(1.0 / std::sqrt(double(choice.count))), true);
}

double Chorus::voiceDelay(int voice) const {
  const ChorusLayout::Voice& v = slots_[active_].voices[voice];
  // After n samples of a tick samplesLeft_ is kTick - n, so this gives the same position the
  // sample loop last used.
  return v.delayStart + v.delayStep * double(kTick - samplesLeft_);
}

void Chorus::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  processFiniteStereoAt(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int offset, int length) {
        // The transport is taken at the stretch's offset because processPiece counts beats from
        // the start of its own piece.
        processPiece(stretch, count, length, transportAt(transport, offset, sampleRate_));
      },
      [&] { reset(); });
}

void Chorus::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  amount_.setTarget(paramValue(kAmount) * 0.01f);
  const float amountParam = paramValue(kAmount);
  // Voices are not updated during sleep, so waking asks the next control step to snap them.
  if (sleeping_ && amountParam > 0.0f) {
    sleeping_ = false;
    idleCount_ = 0;
    justWoken_ = true;
  }
  tempo_ = std::isfinite(transport.bpm) ? transport.bpm : 120.0;
  const double beatsPerSample = transport.isPlaying ? transport.bpm / (60.0 * sampleRate_) : 0.0;
  const bool stereo = numChannels > 1;

  for (int i = 0; i < numSamples; ++i) {
    if (++flushCounter_ >= 64) {
      flushCounter_ = 0;
      for (int c = 0; c < 2; ++c) {
        lowCutState_[c].s1 = flushTiny(lowCutState_[c].s1);
        lowCutState_[c].s2 = flushTiny(lowCutState_[c].s2);
        toneState_[c] = flushTiny(toneState_[c]);
      }
    }
    // The count carries over between calls, so ticks stay 8 samples apart whatever the block size.
    if (samplesLeft_ == 0) {
      controlUpdate(double(i + kTick) * beatsPerSample + transport.beatPosition, kTick * beatsPerSample,
                    transport.isPlaying);
      samplesLeft_ = kTick;
    }
    // The buffer is left as it is, which passes the dry signal. Control steps go on, keeping the
    // phases and smoothers current.
    if (sleeping_) {
      --samplesLeft_;
      continue;
    }
    const float t = amount_.next();
    const float inL = channels[0][i];
    const float inR = stereo ? channels[1][i] : inL;
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const float x = c == 0 ? inL : inR;
      const float filtered = onePoleStep(toneCoeff_, toneState_[c], svfStep(lowCut_, lowCutState_[c], x)).low;
      lines_[c].push(filtered);
    }
    // At zero amount the lines are still fed, so raising the amount before sleep begins finds real
    // signal in them. Sleep then clears them, so old sound cannot return on waking.
    if (t == 0.0f) {
      if (amountParam == 0.0f && ++idleCount_ >= idleLimit_) {
        sleeping_ = true;
        idleCount_ = 0;
        clearSignal();
      }
      --samplesLeft_;
      continue;
    }
    idleCount_ = 0;
    // Runs from 1 to 8 within a tick, so the last sample lands on the end value from which the
    // next tick starts.
    const double j = double(kTick + 1 - samplesLeft_);
    float leftSum = 0.0f, rightSum = 0.0f;
    for (const ChorusLayout& slot : slots_) {
      if (!slot.audible()) continue;
      for (int v = 0; v < slot.voiceCount; ++v) {
        const ChorusLayout::Voice& voice = slot.voices[v];
        const double delay = voice.delayStart + voice.delayStep * j;
        const float left = voice.leftStart + voice.leftStep * float(j);
        const float right = voice.rightStart + voice.rightStep * float(j);
        float sample;
        if (!stereo)
          sample = lines_[0].readCubic(delay);
        else if (voice.side < 0)
          sample = lines_[0].readCubic(delay);
        else if (voice.side > 0)
          sample = lines_[1].readCubic(delay);
        else
          sample = 0.5f * (lines_[0].readCubic(delay) + lines_[1].readCubic(delay));
        leftSum += sample * left;
        rightSum += sample * right;
      }
    }
    // Dry falls only to half while wet rises to full: 30 % amount gives 0.85 dry and 0.3 wet.
    const float dry = 1.0f - t / 2.0f;
    if (stereo) {
      channels[0][i] = inL * dry + leftSum * t;
      channels[1][i] = inR * dry + rightSum * t;
    } else {
      // The factor folds both pan sides into one channel; a centred voice, at 0.707 on each side,
      // comes out at its full level.
      channels[0][i] = inL * dry + (leftSum + rightSum) * t * 0.70710677f;
    }
    --samplesLeft_;
  }
}

}  // namespace tso
