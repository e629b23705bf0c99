/*
 * Turns the parameters into smoothed controls and a discrete layout, and runs them through one of
 * two filter engines. Each chunk retargets the glides, fills controls_ with one entry per sample
 * while something moves or with a single entry otherwise, then compares the wanted layout with the
 * running engine's. A difference configures the idle engine and crossfades to it, after which the
 * two swap roles. The latency reported can rise while processing but falls only in reset. prepare
 * must come first, since it sizes the buffers that processChunk relies on.
 */
#include "effects/modules/filters/filter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 7> kModeChoices = {"dj", "lowpass", "highpass", "bandpass", "bell", "allpass", "notch"};
constexpr std::array<std::string_view, 3> kCharacterChoices = {"clean", "warm", "edge"};
constexpr std::array<std::string_view, 16> kStageChoices = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                                            "9", "10", "11", "12", "13", "14", "15", "16"};

constexpr std::array<ParamSpec, 19> kParams = {{
    {"mode", "Mode", "", ParamKind::Choice, 0.0f, 6.0f, 0.0f, 0, kModeChoices},
    {"sweep", "Sweep", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}},
    {"freq", "Frequency", "Hz", ParamKind::Frequency, 16.0f, 20000.0f, 1000.0f, 1, {}},
    {"q", "Resonance", "Q", ParamKind::Frequency, 0.3f, 12.0f, 0.70710677f, 1, {}},
    {"gain_db", "Boost/Cut", "dB", ParamKind::Decibels, -24.0f, 24.0f, 0.0f, 1, {}},
    {"slope_lp", "LP slope", "dB/oct", ParamKind::Linear, 12.0f, 36.0f, 24.0f, 0, {}},
    {"slope_hp", "HP slope", "dB/oct", ParamKind::Linear, 12.0f, 36.0f, 24.0f, 0, {}},
    {"lp_floor", "LP floor", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 40.0f, 0, {}},
    {"lp_top", "LP top", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 20000.0f, 0, {}},
    {"hp_floor", "HP floor", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 20.0f, 0, {}},
    {"hp_top", "HP top", "Hz", ParamKind::Frequency, 20.0f, 20000.0f, 8000.0f, 0, {}},
    {"curve", "Sweep curve", "", ParamKind::Linear, 0.5f, 2.0f, 1.0f, 0, {}},
    {"reso_comp", "Resonance comp", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"character", "Character", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kCharacterChoices},
    {"drive_db", "Drive", "dB", ParamKind::Decibels, 0.0f, 24.0f, 0.0f, 0, {}},
    {"asym", "Asymmetry", "", ParamKind::Linear, 0.0f, 1.0f, 0.15f, 0, {}},
    {"mod_q_follow", "Q follows mod", "", ParamKind::Linear, 0.0f, 0.2f, 0.0f, 0, {}},
    {"stages", "Stages", "", ParamKind::Choice, 1.0f, 16.0f, 1.0f, 0, kStageChoices},
    {"mod_oct", "Cutoff mod", "oct", ParamKind::Linear, -5.0f, 5.0f, 0.0f, 1, {}},
}};

inline float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// The DJ and all-pass modes are left out, so makeLayout forces them to the clean character.
inline bool modeTakesCharacter(FilterMode mode) {
  return mode == FilterMode::Lowpass || mode == FilterMode::Highpass || mode == FilterMode::Bandpass ||
         mode == FilterMode::Bell || mode == FilterMode::Notch;
}

}  // namespace

Filter::Filter() { loadDefaults(); }

std::span<const ParamSpec> Filter::params() const { return kParams; }

int Filter::variantClass() const {
  const int m = int(paramValue(kMode) + 0.5f);
  if (paramValue(kCharacter) >= 0.5f && (m == 1 || m == 2 || m == 3 || m == 4 || m == 6)) return 2;
  // For the all-pass chain, seven stages or more count as the heavier class.
  if (m == 5 && paramValue(kStages) > 6.5f) return 1;
  return 0;
}

FilterLayout Filter::makeLayout() const {
  FilterLayout layout;
  layout.mode = FilterMode(choiceIndex(paramValue(kMode), 0, 6));
  // Each section adds 12 dB per octave, so 24 gives 2 sections; 30 divides to 2.5 and rounds up to
  // 3.
  layout.lpSections = std::clamp(roundHalfAway(paramValue(kSlopeLp) / 12.0f), 1, 3);
  layout.hpSections = std::clamp(roundHalfAway(paramValue(kSlopeHp) / 12.0f), 1, 3);
  layout.character = modeTakesCharacter(layout.mode) ? FilterCharacter(choiceIndex(paramValue(kCharacter), 0, 2))
                                                     : FilterCharacter::Clean;
  layout.stages = choiceIndex(paramValue(kStages), 1, 16);
  // Fields the mode does not use are normalised, so that changing them never starts a crossfade.
  switch (layout.mode) {
    case FilterMode::Dj: break;
    case FilterMode::Lowpass: layout.hpSections = 2; break;
    case FilterMode::Highpass: layout.lpSections = 2; break;
    default:
      layout.lpSections = 2;
      layout.hpSections = 2;
      break;
  }
  // The stage count matters to the all-pass chain alone, so it is pinned to 1 elsewhere for the
  // same reason as the slopes above.
  if (layout.mode != FilterMode::Allpass) layout.stages = 1;
  return layout;
}

// Takes a snapshot of the glides at their present position without advancing them. Frequencies and
// Q are passed on as log2, so the engine can add modulation in octaves. The memos skip the
// logarithm for values that stand still, which matters when this runs once per sample. The
// Q-follow amount is read straight from its parameter, with no glide.
FilterControls Filter::makeControls() const {
  FilterControls c;
  c.sweep = sweepGlide_.value;
  c.log2Freq = freqLog2_(freqGlide_.linearValue);
  c.log2Q = qLog2_(qGlide_.linearValue);
  c.gainDb = gainGlide_.value;
  c.resoComp = resoCompGlide_.value;
  c.driveDb = driveGlide_.value;
  c.asym = asymGlide_.value;
  c.modOct = modCurrent_;
  c.qFollow = paramValue(kModQFollow);
  c.log2LpFloor = lpFloorLog2_(lpFloorGlide_.linearValue);
  c.log2LpTop = lpTopLog2_(lpTopGlide_.linearValue);
  c.log2HpFloor = hpFloorLog2_(hpFloorGlide_.linearValue);
  c.log2HpTop = hpTopLog2_(hpTopGlide_.linearValue);
  c.curve = curveGlide_.value;
  return c;
}

void Filter::retarget() {
  sweepGlide_.setTarget(paramValue(kSweep));
  freqGlide_.setTargetIfChanged(paramValue(kFreq));
  qGlide_.setTargetIfChanged(paramValue(kQ));
  gainGlide_.setTarget(paramValue(kGain));
  resoCompGlide_.setTarget(paramValue(kResoComp) * 0.01f);
  curveGlide_.setTarget(paramValue(kCurve));
  driveGlide_.setTarget(paramValue(kDrive));
  asymGlide_.setTarget(paramValue(kAsym));
  lpFloorGlide_.setTargetIfChanged(paramValue(kLpFloor));
  lpTopGlide_.setTargetIfChanged(paramValue(kLpTop));
  hpFloorGlide_.setTargetIfChanged(paramValue(kHpFloor));
  hpTopGlide_.setTargetIfChanged(paramValue(kHpTop));
  const float mod = paramValue(kModOct);
  // The ramp starts anew only on a changed target. Recomputing the step from the current position
  // on every chunk would keep stretching the ramp instead of letting it finish.
  if (mod != modTarget_) {
    modTarget_ = mod;
    modRemaining_ = modRampLength_;
    // With a ramp of 32 samples, going from 0 to 2 octaves takes steps of 0.0625.
    modStep_ = (mod - modCurrent_) / float(modRampLength_);
  }
}

// Decides between per-sample and constant controls, so a new glide has to be listed here as well
// as in controlStep, retarget, prepare and reset.
bool Filter::moving() const {
  for (const OnePoleSmoother* s : {&sweepGlide_, &gainGlide_, &resoCompGlide_, &curveGlide_, &driveGlide_, &asymGlide_})
    if (s->moving) return true;
  for (const LogSmoother* s : {&freqGlide_, &qGlide_, &lpFloorGlide_, &lpTopGlide_, &hpFloorGlide_, &hpTopGlide_})
    if (s->moving) return true;
  return modRemaining_ > 0;
}

void Filter::controlStep() {
  for (OnePoleSmoother* s : {&sweepGlide_, &gainGlide_, &resoCompGlide_, &curveGlide_, &driveGlide_, &asymGlide_}) s->next();
  for (LogSmoother* s : {&freqGlide_, &qGlide_, &lpFloorGlide_, &lpTopGlide_, &hpFloorGlide_, &hpTopGlide_}) s->next();
  if (modRemaining_ > 0) {
    modCurrent_ += modStep_;
    // Landing on the target itself removes the rounding error that the added steps have built up.
    if (--modRemaining_ == 0) modCurrent_ = modTarget_;
  }
}

void Filter::prepare(double sampleRate, int maxBlockSize) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  maxBlock_ = std::max(1, maxBlockSize);
  for (OnePoleSmoother* s : {&sweepGlide_, &gainGlide_, &resoCompGlide_, &curveGlide_}) s->prepare(sampleRate, 20.0, 0.000001f);
  driveGlide_.prepare(sampleRate, 30.0, 0.00001f);
  asymGlide_.prepare(sampleRate, 30.0, 0.000001f);
  for (LogSmoother* s : {&freqGlide_, &qGlide_, &lpFloorGlide_, &lpTopGlide_, &hpFloorGlide_, &hpTopGlide_})
    s->prepare(sampleRate, 20.0, 0.00001f);
  // The rate cancels out, so the ramp lasts 32 samples at any sample rate.
  modRampLength_ = std::max(1, roundHalfAway(32000.0 / sampleRate * sampleRate * 0.001));
  modRemaining_ = 0;
  modStep_ = 0.0f;
  // processChunk writes up to maxBlock_ entries here and into scratch_, so process must not hand
  // it longer chunks.
  controls_.assign(std::size_t(maxBlock_), FilterControls{});
  for (std::vector<float>& buffer : scratch_) buffer.assign(std::size_t(maxBlock_), 0.0f);
  // The engines have to be prepared before reset, which asks the first one for its oversampler
  // latency and then configures it.
  for (FilterEngine& engine : engines_) engine.prepare(sampleRate, maxBlock_);
  reset();
}

// Puts the glides on the current parameter values, drops a crossfade in progress and restarts on
// engine 0. Engine 1 can keep its old state, because it is configured again before its next use.
void Filter::reset() {
  sweepGlide_.snap(paramValue(kSweep));
  freqGlide_.snap(paramValue(kFreq));
  qGlide_.snap(paramValue(kQ));
  gainGlide_.snap(paramValue(kGain));
  resoCompGlide_.snap(paramValue(kResoComp) * 0.01f);
  curveGlide_.snap(paramValue(kCurve));
  driveGlide_.snap(paramValue(kDrive));
  asymGlide_.snap(paramValue(kAsym));
  lpFloorGlide_.snap(paramValue(kLpFloor));
  lpTopGlide_.snap(paramValue(kLpTop));
  hpFloorGlide_.snap(paramValue(kHpFloor));
  hpTopGlide_.snap(paramValue(kHpTop));
  modCurrent_ = modTarget_ = paramValue(kModOct);
  modRemaining_ = 0;
  modStep_ = 0.0f;
  const FilterLayout layout = makeLayout();
  const int latency = usesOversampling(layout) ? engines_[0].oversamplerLatency() : 0;
  // Here the latency is set outright, so it can also go down, which processChunk never does.
  latency_.store(latency, std::memory_order_relaxed);
  activeEngine_ = 0;
  crossfading_ = false;
  crossfadePos_ = 0;
  engines_[0].configure(layout, latency, makeControls());
}

void Filter::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  const int k = std::min(numChannels, 2);
  // An empty controls_ means prepare has not run yet; the audio is then left as it is.
  if (k < 1 || numSamples < 1 || controls_.empty()) return;
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) {
        for (int done = 0; done < length; done += maxBlock_)
          processChunk(channels, k, offset + done, std::min(maxBlock_, length - done));
      },
      [&] { reset(); });
}

void Filter::processChunk(float* const* channels, int numChannels, int offset, int n) {
  // This comes before moving(), so that a parameter change is noticed in the same chunk.
  retarget();
  const bool perSample = moving();
  if (perSample) {
    for (int i = 0; i < n; ++i) {
      // The step precedes the snapshot, so the first sample of the chunk already carries the first
      // move.
      controlStep();
      controls_[std::size_t(i)] = makeControls();
    }
  } else {
    controls_[0] = makeControls();
  }
  float* chunk[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
  const FilterLayout layout = makeLayout();
  FilterEngine& active = engines_[activeEngine_];

  // A layout change that arrives during a crossfade is not acted on until the fade is over. The
  // next chunk then compares again and starts a new fade if the layout still differs.
  if (!crossfading_) {
    if (layout == active.layout()) {
      active.process(chunk, numChannels, n, controls_.data(), perSample);
      return;
    }
    FilterEngine& next = engines_[1 - activeEngine_];
    // An engine that oversamples has the oversampler's latency; when the new layout needs more than
    // the module has, the module's latency rises and the running engine delays to match, so the
    // latency reported stays the real one.
    const int needed = usesOversampling(layout) ? active.oversamplerLatency() : 0;
    if (needed > latency_.load(std::memory_order_relaxed)) {
      latency_.store(needed, std::memory_order_relaxed);
      active.raiseModuleLatency(needed);
    }
    // The latency has to be raised before this call, because the engine sizes its alignment delay
    // from it. Both engines then come out with the same total delay, and the crossfade mixes
    // samples that belong together.
    next.configure(layout, latency_.load(std::memory_order_relaxed), controls_[0]);
    // A change of character fades for 20 ms, other changes for 10 ms: 960 and 480 samples at 48
    // kHz.
    const int t = layout.character == active.layout().character ? 10 : 20;
    crossfadeLength_ = std::max(1, roundHalfAway(double(t) * 0.001 * sampleRate_));
    crossfadePos_ = 0;
    crossfading_ = true;
  }

  FilterEngine& next = engines_[1 - activeEngine_];
  float* setA[2] = {scratch_[0].data(), scratch_[1].data()};
  float* setB[2] = {scratch_[2].data(), scratch_[3].data()};
  // The engines work in place, so each needs its own copy of the unfiltered input.
  for (int c = 0; c < numChannels; ++c) {
    std::copy(chunk[c], chunk[c] + n, setA[c]);
    std::copy(chunk[c], chunk[c] + n, setB[c]);
  }
  active.process(setA, numChannels, n, controls_.data(), perSample);
  next.process(setB, numChannels, n, controls_.data(), perSample);
  for (int c = 0; c < numChannels; ++c) {
    for (int j = 0; j < n; ++j) {
      const int p = crossfadePos_ + j;
      if (p < crossfadeLength_) {
        // The weight eases in and out: a quarter of the way through it is 0.156, halfway 0.5.
        const float w = smoothstep(float(p) / float(crossfadeLength_));
        chunk[c][j] = (1.0f - w) * setA[c][j] + w * setB[c][j];
      } else {
        // A fade may end inside a chunk. With a length of 480 and a first chunk of 512, samples
        // 480 to 511 come from the new engine alone.
        chunk[c][j] = setB[c][j];
      }
    }
  }
  crossfadePos_ = std::min(crossfadePos_ + n, crossfadeLength_);
  if (crossfadePos_ >= crossfadeLength_) {
    // The faded-out engine becomes the spare that the next layout change configures.
    activeEngine_ = 1 - activeEngine_;
    crossfading_ = false;
  }
}

}  // namespace tso
