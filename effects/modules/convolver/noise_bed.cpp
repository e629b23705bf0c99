/*
 * Produces one noise sample per call of next by filtering a pseudo-random generator through three
 * sections in series. setColour derives the sections and the gain from the sample rate, so prepare
 * must come first. prepare also returns the colour to 0, while reset restarts the sequence and
 * keeps the colour.
 */
#include "effects/modules/convolver/noise_bed.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/convolver/bed_section.h"

namespace tso::convolver {

void NoiseBed::prepare(double rate) {
  sampleRate_ = rate;
  setColour(0.0);
  state_ = kSeed;
  for (SvfState& s : sectionState_) s = {};
}

void NoiseBed::reset() {
  state_ = kSeed;
  for (SvfState& s : sectionState_) s = {};
}

// Colours -1, 0 and 1 give pass bands of 40-400, 1500-14000 and 9000-18000 Hz at 48 kHz.
void NoiseBed::setColour(double colour) {
  const double b = std::clamp(colour, -1.0, 1.0);
  const double magnitude = std::fabs(b);
  const double lowPass = std::min(0.45 * sampleRate_, 14000.0 * (b <= 0.0 ? std::pow(1.0 / 35.0, magnitude) : std::pow(9.0 / 7.0, magnitude)));
  const double highPass = std::min(0.5 * lowPass, 1500.0 * (b <= 0.0 ? std::pow(1.0 / 37.5, magnitude) : std::pow(6.0, magnitude)));
  sections_[0] = bedSection(sampleRate_, std::max(0.001, highPass), 1.8477591f, 1.8477590655217213, true);
  sections_[1] = bedSection(sampleRate_, std::max(0.001, highPass), 0.76536685f, 0.7653668675866948, true);
  sections_[2] = bedSection(sampleRate_, std::max(0.001, lowPass), 1.4142135f, 1.41421356474619, false);
  // Makes up for the power lost outside the band: about 1.39 at colour 0 and 48 kHz. At colour -1
  // the formula gives 8.2 and is held at 4.
  gain_ = float(std::min(4.0, std::sqrt(0.5 * sampleRate_ / std::max(1.0, lowPass - highPass))));
}

float NoiseBed::next() {
  // These steps map only zero to zero, so the nonzero seed keeps the generator from sticking.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  // Uniform noise in [-1, 1) has power 1/3; the factor sqrt(3) brings it to 1.
  float x = (float(state_) * 0x1p-31f - 1.0f) * 1.7320508f;
  for (int i = 0; i < 3; ++i) x = svfStep(sections_[i], sectionState_[i], x);
  return x * gain_;
}

void NoiseBed::flushStates() {
  for (SvfState& s : sectionState_) flushSection(s);
}

}  // namespace tso::convolver
