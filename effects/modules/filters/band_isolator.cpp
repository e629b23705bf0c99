/*
 * Splits the signal into three bands, scales each and adds them up again; a second signal can fill
 * in what was taken away. process and processWithFx turn the parameters into targets, then send
 * runs of samples through processPieces to processPiece, where ramps move toward those targets
 * sample by sample. matchPhase sends a signal through a bank of its own. The three banks share
 * their crossover targets, so a change seen by one entry point reaches them all. prepare must come
 * first, as it allocates the band buffers.
 */
#include "effects/modules/filters/band_isolator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};
constexpr std::array<std::string_view, 2> kCurveChoices = {"iso", "eq"};
constexpr std::array<std::string_view, 2> kModeChoices = {"kill", "fx_band"};

constexpr std::array<ParamSpec, 14> kParams = {{
    {"low_cut", "Low", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"mid_cut", "Mid", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"high_cut", "High", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"low_kill", "Low kill", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"mid_kill", "Mid kill", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"high_kill", "High kill", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 1, kOnOff},
    {"low_boost", "Low boost", "dB", ParamKind::Decibels, 0.0f, 6.0f, 0.0f, 0, {}},
    {"mid_boost", "Mid boost", "dB", ParamKind::Decibels, 0.0f, 6.0f, 0.0f, 0, {}},
    {"high_boost", "High boost", "dB", ParamKind::Decibels, 0.0f, 6.0f, 0.0f, 0, {}},
    {"amount", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"xover_low", "Low/Mid split", "Hz", ParamKind::Frequency, 60.0f, 1000.0f, 250.0f, 0, {}},
    {"xover_high", "Mid/High split", "Hz", ParamKind::Frequency, 1000.0f, 12000.0f, 3800.0f, 0, {}},
    {"curve", "Curve", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kCurveChoices},
    {"mode", "Mode", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kModeChoices},
}};

constexpr double kCrossoverSmoothingMs = 50.0;

inline float levelToGain(float db) { return std::pow(10.0f, db * 0.05f); }

}  // namespace

BandIsolator::BandIsolator() {
  loadDefaults();
  for (BandFilterBank* bank : {&mainBank_, &fxBank_, &phaseBank_}) bank->setBandCount(3);
}

std::span<const ParamSpec> BandIsolator::params() const { return kParams; }

// The iso curve falls to -40 dB at 0.9, then runs in a straight line from a gain of 0.01 to 0 at
// 1: 0.45 gives -20 dB (0.1), 0.95 gives 0.005. The eq curve stops at -26 dB, about 0.05, and
// never mutes the band.
float BandIsolator::cutGain(float x, bool eqCurve) {
  const float clamped = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  if (eqCurve) return levelToGain(-26.0f * clamped);
  if (clamped <= 0.9f) return levelToGain((clamped * -40.0f) / 0.9f);
  return levelToGain(-40.0f) * (1.0f - clamped) / 0.100000024f;
}

IsolatorTargets BandIsolator::makeTargets() const {
  const bool eq = paramValue(kCurve) >= 0.5f;
  auto bandGain = [&](Param cut, Param kill, Param boost) {
    // A kill wins over cut and boost alike. Otherwise the dB values add up: an eq cut of 50 % with
    // 6 dB of boost gives -13 + 6 = -7 dB.
    if (paramValue(kill) >= 0.5f) return 0.0f;
    return cutGain(paramValue(cut) * 0.01f, eq) * levelToGain(paramValue(boost));
  };
  IsolatorTargets t;
  t.lowGain = bandGain(kLowCut, kLowKill, kLowBoost);
  t.midGain = bandGain(kMidCut, kMidKill, kMidBoost);
  t.highGain = bandGain(kHighCut, kHighKill, kHighBoost);
  t.amount = paramValue(kAmount) * 0.01f;
  t.fxMode = paramValue(kMode) >= 0.5f ? 1.0f : 0.0f;
  const IsolatorTargets crossovers = crossoverTargets();
  t.crossoverLowHz = crossovers.crossoverLowHz;
  t.crossoverHighHz = crossovers.crossoverHighHz;
  return t;
}

IsolatorTargets BandIsolator::crossoverTargets() const {
  IsolatorTargets t{};
  t.crossoverLowHz = paramValue(kCrossoverLow);
  // Keeps the upper split at least an octave above the lower one: 1000 and 1000 Hz become 1000 and
  // 2000 Hz.
  t.crossoverHighHz = std::max(2.0f * paramValue(kCrossoverLow), paramValue(kCrossoverHigh));
  return t;
}

void BandIsolator::applyCrossovers(const IsolatorTargets& t) {
  // process and matchPhase both come through here; whichever sees a change first retargets all
  // banks, and the other then finds it done. Exact comparison is enough because the values come
  // straight from the parameters.
  if (t.crossoverLowHz == crossoverLowHz_ && t.crossoverHighHz == crossoverHighHz_) return;
  crossoverLowHz_ = t.crossoverLowHz;
  crossoverHighHz_ = t.crossoverHighHz;
  for (BandFilterBank* bank : {&mainBank_, &fxBank_, &phaseBank_}) {
    bank->setCrossover(0, crossoverLowHz_);
    bank->setCrossover(1, crossoverHighHz_);
  }
}

void BandIsolator::applyTargets(const IsolatorTargets& t) {
  lowGain_.setTarget(t.lowGain);
  midGain_.setTarget(t.midGain);
  highGain_.setTarget(t.highGain);
  amount_.setTarget(t.amount);
  fxMode_.setTarget(t.fxMode);
  applyCrossovers(t);
}

void BandIsolator::prepare(double sampleRate, int maxBlockSize) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  maxBlock_ = std::max(1, maxBlockSize);
  for (BandFilterBank* bank : {&mainBank_, &fxBank_, &phaseBank_}) bank->prepare(sampleRate, kCrossoverSmoothingMs);
  for (LinearRamp* ramp : {&lowGain_, &midGain_, &highGain_}) ramp->prepare(sampleRate, 10.0);
  amount_.prepare(sampleRate, 20.0);
  fxMode_.prepare(sampleRate, 10.0);
  // Twelve buffers: three bands times two channels for the main bank at 0 to 5, and the same for
  // the second signal at 6 to 11.
  scratch_.assign(std::size_t(12) * std::size_t(maxBlock_), 0.0f);
  for (int i = 0; i < 12; ++i) bandBuffers_[i] = scratch_.data() + std::size_t(i) * std::size_t(maxBlock_);
  reset();
}

void BandIsolator::reset() {
  const IsolatorTargets t = makeTargets();
  lowGain_.snap(t.lowGain);
  midGain_.snap(t.midGain);
  highGain_.snap(t.highGain);
  amount_.snap(t.amount);
  fxMode_.snap(t.fxMode);
  // The stored values are set along with the banks, so the next applyCrossovers sees no change and
  // starts no glide.
  crossoverLowHz_ = t.crossoverLowHz;
  crossoverHighHz_ = t.crossoverHighHz;
  for (BandFilterBank* bank : {&mainBank_, &fxBank_, &phaseBank_}) {
    bank->snapCrossover(0, crossoverLowHz_);
    bank->snapCrossover(1, crossoverHighHz_);
    bank->clear();
  }
  fxSynced_ = false;
}

void BandIsolator::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (scratch_.empty() || numSamples <= 0) return;
  // The second bank gets no input here and its state goes stale, so the next processWithFx must
  // start it afresh.
  fxSynced_ = false;
  applyTargets(makeTargets());
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) { processPieces(channels, nullptr, numChannels, offset, length); },
      [&] { reset(); });
}

void BandIsolator::processWithFx(float* const* channels, float* const* fxChannels, int numChannels, int numSamples) {
  if (scratch_.empty() || numSamples <= 0) return;
  const IsolatorTargets t = makeTargets();
  applyTargets(t);
  // A second signal that starts or resumes begins from the main bank's current split.
  auto syncFxBank = [&] {
    if (fxSynced_) return;
    // Order matters: snap to where the main bank is now, then set the target, so both banks glide
    // from the same point.
    fxBank_.clear();
    fxBank_.snapCrossover(0, mainBank_.crossoverHz(0));
    fxBank_.snapCrossover(1, mainBank_.crossoverHz(1));
    fxBank_.setCrossover(0, t.crossoverLowHz);
    fxBank_.setCrossover(1, t.crossoverHighHz);
    fxSynced_ = true;
  };
  syncFxBank();
  processFinite(
      channels, numChannels, fxChannels, numSamples,
      [&](int offset, int length) {
        // A reset in the middle of the call clears fxSynced_, so the check is repeated before each
        // run.
        syncFxBank();
        processPieces(channels, fxChannels, numChannels, offset, length);
      },
      [&] { reset(); });
}

void BandIsolator::matchPhase(float* const* channels, int numChannels, int numSamples) {
  // Comes before the length check, so a new split reaches the banks even when there are no
  // samples.
  applyCrossovers(crossoverTargets());
  if (numSamples < 1) return;
  // Without channels the crossovers still glide, in step with the bands of process.
  if (numChannels < 1) {
    phaseBank_.matchPhase(channels, 0, numSamples);
    return;
  }
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) {
        float* piece[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
        phaseBank_.matchPhase(piece, std::min(numChannels, 2), length);
      },
      [&] { phaseBank_.clear(); });
}

void BandIsolator::processPieces(float* const* channels, float* const* fxChannels, int numChannels, int offset,
                                 int numSamples) {
  // The band buffers hold maxBlock_ samples per channel, so longer runs are cut up; maxBlock_ is
  // at least 1 after prepare, which keeps the loop moving.
  for (int done = 0; done < numSamples; done += maxBlock_)
    processPiece(channels, fxChannels, numChannels, offset + done, std::min(maxBlock_, numSamples - done));
}

void BandIsolator::processPiece(float* const* channels, float* const* fxChannels, int numChannels, int offset,
                                int length) {
  const int c = std::min(numChannels, 2);
  const float* mainIn[2] = {};
  const float* fxIn[2] = {};
  for (int ch = 0; ch < c; ++ch) {
    mainIn[ch] = channels[ch] + offset;
    if (fxChannels != nullptr) fxIn[ch] = fxChannels[ch] + offset;
  }
  // The banks run also without channels, so that their crossovers keep gliding.
  mainBank_.split(mainIn, c, length, bandBuffers_);
  if (fxChannels != nullptr) fxBank_.split(fxIn, c, length, bandBuffers_ + 6);
  // The ramps step once per sample, outside the channel loop, so both channels get equal gains and
  // the ramps advance even without channels.
  for (int i = 0; i < length; ++i) {
    const float a = amount_.next();
    const float f = fxMode_.next();
    // The amount blends from 1 toward the band's gain: a killed band at 50 % is left at 0.5.
    const float gL = 1.0f + (lowGain_.next() - 1.0f) * a;
    const float gM = 1.0f + (midGain_.next() - 1.0f) * a;
    const float gH = 1.0f + (highGain_.next() - 1.0f) * a;
    for (int ch = 0; ch < c; ++ch) {
      float out = gL * bandBuffers_[0 + ch][i] + gM * bandBuffers_[2 + ch][i] + gH * bandBuffers_[4 + ch][i];
      // The second signal gets the share the main one lost: a gain of 0.25 lets in 0.75 of that
      // band, and a boost lets in none. In kill mode f settles at 0, which mutes it.
      if (fxChannels != nullptr)
        out += f * (std::max(0.0f, 1.0f - gL) * bandBuffers_[6 + ch][i] + std::max(0.0f, 1.0f - gM) * bandBuffers_[8 + ch][i] +
                    std::max(0.0f, 1.0f - gH) * bandBuffers_[10 + ch][i]);
      channels[ch][offset + i] = out;
    }
  }
}

}  // namespace tso
