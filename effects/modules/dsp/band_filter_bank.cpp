#include "effects/modules/dsp/band_filter_bank.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/one_pole_smoother.h"

namespace tso {

namespace {

constexpr float kThirdOctave = 1.0f / 3.0f;

void flushState(SvfState& s) {
  s.s1 = flushTiny(s.s1);
  s.s2 = flushTiny(s.s2);
}

}  // namespace

BandFilterBank::BandFilterBank() {
  const float initial[kMaxCrossovers] = {200.0f, 2000.0f, 6000.0f, 12000.0f};
  for (int i = 0; i < kMaxCrossovers; ++i) crossovers_[i].snap(initial[i]);
  updateCrossovers();
}

void BandFilterBank::prepare(double rate, double smoothingMs) {
  sampleRate_ = rate;
  topHz_ = float(std::min(0.45 * rate, 20000.0));
  for (LogSmoother& crossover : crossovers_) {
    crossover.rate = rate;
    crossover.threshold = 0.0001f;
    crossover.coeff = smoothingCoeff(rate, smoothingMs);
    crossover.snap(crossover.linearTarget);
  }
  updateCrossovers();
  clear();
}

void BandFilterBank::clear() {
  for (auto& channel : splitState_)
    for (auto& crossover : channel)
      for (SvfState& s : crossover) s = {};
  for (auto& channel : compState_)
    for (auto& band : channel)
      for (SvfState& s : band) s = {};
  for (auto& channel : phaseState_)
    for (SvfState& s : channel) s = {};
  flushCounter_ = 0;
}

void BandFilterBank::setBandCount(int n) {
  n = std::clamp(n, 1, kMaxBands);
  if (n == bandCount_) return;
  bandCount_ = n;
  updateCrossovers();
  clear();
}

void BandFilterBank::setCrossover(int index, float hz) {
  if (index < 0 || index >= kMaxCrossovers) return;
  crossovers_[index].setTarget(hz);
}

void BandFilterBank::snapCrossover(int index, float hz) {
  if (index < 0 || index >= kMaxCrossovers) return;
  crossovers_[index].snap(hz);
  updateCrossovers();
}

float BandFilterBank::crossoverHz(int index) const {
  if (index < 0 || index >= kMaxCrossovers) return 0.0f;
  return std::exp2(crossoverLog2_[index]);
}

// Crossovers stay a third of an octave apart, within [10 Hz, topHz]; the downward pass wins.
void BandFilterBank::updateCrossovers() {
  const int n = bandCount_;
  if (n <= 1) return;
  const float lo = std::log2(10.0f);
  const float hi = std::log2(topHz_);
  for (int i = 0; i <= n - 2; ++i) {
    const float c = std::clamp(std::log2(crossovers_[i].linearValue), lo, hi);
    const float floorLog2 = i == 0 ? lo : crossoverLog2_[i - 1] + kThirdOctave;
    crossoverLog2_[i] = std::max(floorLog2, c);
  }
  crossoverLog2_[n - 2] = std::min(hi, crossoverLog2_[n - 2]);
  for (int j = n - 3; j >= 0; --j) crossoverLog2_[j] = std::min(crossoverLog2_[j], crossoverLog2_[j + 1] - kThirdOctave);
  for (int i = 0; i <= n - 2; ++i) coeffs_[i] = butterworthLowpass(sampleRate_, std::exp2(double(crossoverLog2_[i])));
}

bool BandFilterBank::gliding() const {
  for (int i = 0; i < bandCount_ - 1; ++i)
    if (crossovers_[i].moving) return true;
  return false;
}

void BandFilterBank::glide() {
  bool moved = false;
  for (int i = 0; i < bandCount_ - 1; ++i) {
    if (!crossovers_[i].moving) continue;
    crossovers_[i].next();
    moved = true;
  }
  if (moved) updateCrossovers();
}

void BandFilterBank::flushStates() {
  if (++flushCounter_ < 64) return;
  flushCounter_ = 0;
  for (auto& channel : splitState_)
    for (auto& crossover : channel)
      for (SvfState& s : crossover) flushState(s);
  for (auto& channel : compState_)
    for (auto& band : channel)
      for (SvfState& s : band) flushState(s);
  for (auto& channel : phaseState_)
    for (SvfState& s : channel) flushState(s);
}

void BandFilterBank::split(const float* const* input, int numChannels, int numSamples, float* const* output) {
  const int channels = std::min(numChannels, 2);
  // Crossovers that do not move stay still for the whole call: their glide is looked at once.
  const bool glides = gliding();
  for (int i = 0; i < numSamples; ++i) {
    if (glides) glide();
    const int n = bandCount_;
    for (int c = 0; c < channels; ++c) {
      float bands[kMaxBands];
      float x = input[c][i];
      for (int j = 0; j <= n - 2; ++j) {
        const LinkwitzRileyOutputs parts = linkwitzRileySplit(coeffs_[j], splitState_[c][j], x);
        bands[j] = parts.low;
        x = parts.high;
      }
      bands[n - 1] = x;
      for (int b = 0; b <= n - 3; ++b)
        for (int j = b + 1; j <= n - 2; ++j) bands[b] = svfAllpassStep(coeffs_[j], compState_[c][b][j], bands[b]);
      for (int b = 0; b < n; ++b) output[b * 2 + c][i] = bands[b];
    }
    flushStates();
  }
}

void BandFilterBank::matchPhase(float* const* channels, int numChannels, int numSamples) {
  const int count = std::min(numChannels, 2);
  const bool glides = gliding();
  for (int i = 0; i < numSamples; ++i) {
    if (glides) glide();
    const int n = bandCount_;
    for (int c = 0; c < count; ++c) {
      float x = channels[c][i];
      for (int j = 0; j <= n - 2; ++j) x = svfAllpassStep(coeffs_[j], phaseState_[c][j], x);
      channels[c][i] = x;
    }
    flushStates();
  }
}

}  // namespace tso
