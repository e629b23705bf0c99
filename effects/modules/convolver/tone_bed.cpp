/*
 * Generates a stereo pair of detuned sawtooth tones and shifts them in frequency. Each side sums
 * two saws, passes the colour filter, is multiplied by a quadrature carrier, filtered in two
 * matched branches, and multiplied back by a second oscillator that runs at the carrier plus the
 * offset. Both sides share the two oscillators but have their own filter states. prepare must run
 * first and returns note, offset and colour to defaults; reset clears phases and filters but keeps
 * those settings.
 */
#include "effects/modules/convolver/tone_bed.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/modules/convolver/bed_section.h"

namespace tso::convolver {

namespace {

// About -7, +7, -5 and +5 cents; the left side uses the first pair and the right side the second.
constexpr double kDetune[4] = {0.99596472, 1.00405163, 0.99711612, 1.00289223};
constexpr double kStartPhase[4] = {0.0, 0.37, 0.61, 0.13};
// The section Qs of an eighth-order Butterworth low-pass.
constexpr double kShifterQ[4] = {0.50979558, 0.60134489, 0.89997622, 2.56291545};

std::pair<double, double> rotation(double radians) { return {std::cos(radians), std::sin(radians)}; }

// Complex multiplication: the angles add, so multiplying by a step turns the phasor by one sample.
std::pair<double, double> multiply(std::pair<double, double> a, std::pair<double, double> b) {
  return {a.first * b.first - a.second * b.second, a.first * b.second + a.second * b.first};
}

}  // namespace

void ToneBed::prepare(double rate) {
  sampleRate_ = rate;
  // 9000 Hz at 48 kHz and 8820 Hz at 44.1 kHz; the branch filters then sit 11 percent above it.
  carrierHz_ = std::min(0.2 * rate, 9000.0);
  const double fc = std::max(0.001, std::min(0.45 * rate, 1.11 * carrierHz_));
  for (int i = 0; i < 4; ++i) {
    const double k = 1.0 / std::max(0.001, kShifterQ[i]);
    band_[i] = bedSection(rate, fc, float(k), k, false);
  }
  carrierStep_ = rotation(2.0 * std::numbers::pi * carrierHz_ / rate);
  setNote(60.0);
  shiftStep_ = rotation(2.0 * std::numbers::pi * (carrierHz_ + 0.0) / rate);
  setColour(0.0);
  reset();
}

void ToneBed::reset() {
  std::copy(kStartPhase, kStartPhase + 4, phase_);
  for (SvfState& s : colourState_) s = {};
  for (auto& channel : bandState_)
    for (auto& branch : channel)
      for (SvfState& s : branch) s = {};
  carrierPhasor_ = shiftPhasor_ = {1.0, 0.0};
}

// Note 69 is 440 Hz and note 60 about 261.6 Hz. The 0.45 cap keeps the two corrected stretches in
// polyBlepSaw from overlapping and lets a single subtraction wrap the phase.
void ToneBed::setNote(double semitones) {
  const double f = 440.0 * std::exp2((semitones - 69.0) / 12.0);
  for (int i = 0; i < 4; ++i) increment_[i] = std::min(0.45, f * kDetune[i] / sampleRate_);
}

void ToneBed::setOffset(double hz) { shiftStep_ = rotation(2.0 * std::numbers::pi * (hz + carrierHz_) / sampleRate_); }

void ToneBed::setColour(double colour) {
  // Colours -1, 0 and 1 place the cutoff at 500, 2000 and 8000 Hz, subject to the rate limit.
  const double fc = std::max(0.001, std::min(0.45 * sampleRate_, 2000.0 * std::exp2(2.0 * std::clamp(colour, -1.0, 1.0))));
  colour_ = bedSection(sampleRate_, fc, 1.4142135f, 1.41421356474619, false);
}

// The plain ramp jumps from 1 to -1 at the wrap. Within one increment on either side a parabola is
// subtracted, so both sides meet at 0 there; at phase 0, y is -1 - (-1) = 0. The correction fades
// to nothing one increment away.
float ToneBed::polyBlepSaw(int i) {
  double& phase = phase_[i];
  const double inc = increment_[i];
  float y = float(2.0 * phase - 1.0);
  if (inc > phase) {
    const double t = phase / inc;
    y -= float(2.0 * t - t * t - 1.0);
  } else if (phase > 1.0 - inc) {
    const double t = (phase - 1.0) / inc;
    y -= float(t * t + 2.0 * t + 1.0);
  }
  phase += inc;
  if (phase >= 1.0) phase -= 1.0;
  return y;
}

std::pair<float, float> ToneBed::next() {
  const float left = (polyBlepSaw(0) + polyBlepSaw(1)) * 0.5f;
  const float right = (polyBlepSaw(3) + polyBlepSaw(2)) * 0.5f;
  carrierPhasor_ = multiply(carrierPhasor_, carrierStep_);
  shiftPhasor_ = multiply(shiftPhasor_, shiftStep_);
  // Repeated multiplication lets rounding change the phasor lengths, so every 64 samples they are
  // scaled back to 1.
  if ((sampleCount_ & 63) == 63) {
    for (Phasor* p : {&carrierPhasor_, &shiftPhasor_}) {
      const double magnitude = std::hypot(p->first, p->second);
      p->first /= magnitude;
      p->second /= magnitude;
    }
  }
  ++sampleCount_;
  const float sources[2] = {left, right};
  float out[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float x = svfStep(colour_, colourState_[ch], sources[ch]);
    float inPhase = float(carrierPhasor_.first) * x;
    float quadrature = float(carrierPhasor_.second) * x;
    // Both branches use the same coefficients with separate states; their phase shifts must match
    // for the recombination to work.
    for (int s = 0; s < 4; ++s) {
      inPhase = svfStep(band_[s], bandState_[ch][0][s], inPhase);
      quadrature = svfStep(band_[s], bandState_[ch][1][s], quadrature);
    }
    // For a partial at f, the carrier-minus-f product returns at f plus the offset with half its
    // level, which the factor 2 restores; 2.6 is a further level factor.
    out[ch] = (float(shiftPhasor_.second) * quadrature + float(shiftPhasor_.first) * inPhase) * 2.0f * 2.6f;
  }
  return {out[0], out[1]};
}

void ToneBed::flushStates() {
  for (SvfState& s : colourState_) flushSection(s);
  for (auto& channel : bandState_)
    for (auto& branch : channel)
      for (SvfState& s : branch) flushSection(s);
}

}  // namespace tso::convolver
