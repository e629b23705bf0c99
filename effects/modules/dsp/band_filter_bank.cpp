/*
 * Splits audio into bands with a chain of Linkwitz-Riley crossovers, or gives a full-band signal
 * the phase shift that the summed bands would have. Requested frequencies glide in smoothers, and
 * updateCrossovers turns them into spaced positions and filter coefficients. split and matchPhase
 * share those coefficients, the glide and the flush counter but keep separate filter states.
 * Changing the band count clears all of the states, so it interrupts the sound.
 */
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

// Gives every crossover a valid frequency at once, so the logarithms in updateCrossovers never see
// zero.
BandFilterBank::BandFilterBank() {
  const float initial[kMaxCrossovers] = {200.0f, 2000.0f, 6000.0f, 12000.0f};
  for (int i = 0; i < kMaxCrossovers; ++i) crossovers_[i].snap(initial[i]);
  updateCrossovers();
}

void BandFilterBank::prepare(double rate, double smoothingMs) {
  sampleRate_ = rate;
  // Keeps crossovers below half the sample rate: the limit is 19845 Hz at 44.1 kHz and 20 kHz at
  // 48 kHz.
  topHz_ = float(std::min(0.45 * rate, 20000.0));
  for (LogSmoother& crossover : crossovers_) {
    crossover.rate = rate;
    crossover.threshold = 0.0001f;
    crossover.coeff = smoothingCoeff(rate, smoothingMs);
    // Jumps to the target, ending any glide that was timed for the old rate.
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
  // An unchanged count returns early, so calling this for every block does not wipe the states.
  if (n == bandCount_) return;
  bandCount_ = n;
  updateCrossovers();
  clear();
}

// Only sets the target; the move happens sample by sample inside split or matchPhase. An index out
// of range is ignored.
void BandFilterBank::setCrossover(int index, float hz) {
  if (index < 0 || index >= kMaxCrossovers) return;
  crossovers_[index].setTargetIfChanged(hz);
}

void BandFilterBank::snapCrossover(int index, float hz) {
  if (index < 0 || index >= kMaxCrossovers) return;
  crossovers_[index].snap(hz);
  updateCrossovers();
}

// Returns the position after limits and spacing, which can differ from the requested frequency.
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
  // Upwards, each crossover is pushed at least a third of an octave above the one below. Two
  // requests of 200 Hz become 200 and 252 Hz.
  for (int i = 0; i <= n - 2; ++i) {
    const float c = std::clamp(std::log2(crossovers_[i].linearValue), lo, hi);
    const float floorLog2 = i == 0 ? lo : crossoverLog2_[i - 1] + kThirdOctave;
    crossoverLog2_[i] = std::max(floorLog2, c);
  }
  // The upward pass can overshoot the top, so the last crossover is cut back and the lower ones
  // move down to keep their distance. Two requests at a top of 20 kHz end up at about 15.9 and 20
  // kHz.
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
  // All crossovers are recomputed even if one moved, because the spacing rule can shift its
  // neighbours.
  if (moved) updateCrossovers();
}

// Counts one sample per call and does the work on every 64th, which keeps denormals out of the
// feedback states at little cost.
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
      // Each crossover takes off its low part as a band and hands the high part to the next one.
      for (int j = 0; j <= n - 2; ++j) {
        const LinkwitzRileyOutputs parts = linkwitzRileySplit(coeffs_[j], splitState_[c][j], x);
        bands[j] = parts.low;
        x = parts.high;
      }
      bands[n - 1] = x;
      // A low band has skipped the crossovers above it and lacks their phase shift. An all-pass at
      // each of them restores it, so the bands add up to a flat response. With four bands, band 0
      // passes crossovers 1 and 2, band 1 passes crossover 2, and the top two need nothing.
      for (int b = 0; b <= n - 3; ++b)
        for (int j = b + 1; j <= n - 2; ++j) bands[b] = svfAllpassStep(coeffs_[j], compState_[c][b][j], bands[b]);
      for (int b = 0; b < n; ++b) output[b * 2 + c][i] = bands[b];
    }
    flushStates();
  }
}

namespace {

// Both channels of a stereo signal side by side in the lanes of one register (the last two unused):
// each lane takes exactly the steps of its channel alone.
using StereoLanes = float __attribute__((vector_size(16)));

// The second-order all-passes of `Crossovers` still crossovers in series, both channels at once.
template <int Crossovers>
void allpassStereo(const SvfCoeffs* coeffs, SvfState (*states)[BandFilterBank::kMaxCrossovers], float* left,
                   float* right, int count) {
  StereoLanes twoK[Crossovers], a1[Crossovers], a2[Crossovers], a3[Crossovers], s1[Crossovers], s2[Crossovers];
  for (int j = 0; j < Crossovers; ++j) {
    // The all-pass output is the input minus 2k times the band output, so the doubled factor is
    // prepared once.
    const float k2 = 2.0f * coeffs[j].k;
    twoK[j] = StereoLanes{k2, k2, k2, k2};
    a1[j] = StereoLanes{coeffs[j].a1, coeffs[j].a1, coeffs[j].a1, coeffs[j].a1};
    a2[j] = StereoLanes{coeffs[j].a2, coeffs[j].a2, coeffs[j].a2, coeffs[j].a2};
    a3[j] = StereoLanes{coeffs[j].a3, coeffs[j].a3, coeffs[j].a3, coeffs[j].a3};
    s1[j] = StereoLanes{states[0][j].s1, states[1][j].s1, 0.0f, 0.0f};
    s2[j] = StereoLanes{states[0][j].s2, states[1][j].s2, 0.0f, 0.0f};
  }
  for (int i = 0; i < count; ++i) {
    StereoLanes x = {left[i], right[i], 0.0f, 0.0f};
    // Unrolled, so that the states stay in registers.
#pragma GCC unroll 4
    for (int j = 0; j < Crossovers; ++j) {
      const StereoLanes t = x - s2[j];
      const StereoLanes band = a1[j] * s1[j] + a2[j] * t;
      const StereoLanes low = s2[j] + a2[j] * s1[j] + a3[j] * t;
      s1[j] = 2.0f * band - s1[j];
      s2[j] = 2.0f * low - s2[j];
      x = x - twoK[j] * band;
    }
    left[i] = x[0];
    right[i] = x[1];
  }
  // Stores the states back, so the next run or a gliding call continues from them.
  for (int j = 0; j < Crossovers; ++j)
    for (int c = 0; c < 2; ++c) states[c][j] = {s1[j][c], s2[j][c]};
}

}  // namespace

// The all-passes of still crossovers from one flush of the states to the next, with the
// coefficients and states held in registers: the same steps as sample by sample.
void BandFilterBank::matchPhaseStill(float* const* channels, int count, int numSamples) {
  const int crossovers = bandCount_ - 1;
  int done = 0;
  while (done < numSamples) {
    // A run ends where the next flush is due. With the counter at 10 and 100 samples to do, the
    // runs are 54 and 46 long, and the flush falls on the same sample as in the one-by-one loop.
    const int run = std::min(numSamples - done, 64 - flushCounter_);
    if (count == 2 && crossovers > 0) {
      float* left = channels[0] + done;
      float* right = channels[1] + done;
      switch (crossovers) {
        case 1: allpassStereo<1>(coeffs_, phaseState_, left, right, run); break;
        case 2: allpassStereo<2>(coeffs_, phaseState_, left, right, run); break;
        case 3: allpassStereo<3>(coeffs_, phaseState_, left, right, run); break;
        default: allpassStereo<4>(coeffs_, phaseState_, left, right, run); break;
      }
    } else {
      for (int c = 0; c < count; ++c) {
        float* x = channels[c] + done;
        for (int i = 0; i < run; ++i)
          for (int j = 0; j < crossovers; ++j) x[i] = svfAllpassStep(coeffs_[j], phaseState_[c][j], x[i]);
      }
    }
    // Adds all but one sample, since flushStates counts the last one itself.
    flushCounter_ += run - 1;
    flushStates();
    done += run;
  }
}

// Works in place. The low and high parts of a crossover sum to an all-pass, so passing a signal
// through each in turn gives it the phase of the recombined bands. While crossovers glide, this
// advances them just as split does.
void BandFilterBank::matchPhase(float* const* channels, int numChannels, int numSamples) {
  const int count = std::min(numChannels, 2);
  const bool glides = gliding();
  if (!glides) {
    matchPhaseStill(channels, count, numSamples);
    return;
  }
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
