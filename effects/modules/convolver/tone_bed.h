#pragma once
// A stereo drone of detuned band-limited sawtooths, coloured by a low-pass and moved in frequency
// by a single-sideband shifter (carrier, eighth-order low-pass, shift oscillator).
#include <cstdint>
#include <utility>

#include "effects/modules/dsp/svf.h"

namespace tso::convolver {

class ToneBed {
 public:
  void prepare(double rate);
  void reset();
  void setNote(double semitones);
  void setOffset(double hz);
  void setColour(double colour);
  std::pair<float, float> next();

  double increment(int oscillator) const { return increment_[oscillator]; }
  void flushStates();

 private:
  using Phasor = std::pair<double, double>;  // cos, sin
  float polyBlepSaw(int oscillator);

  double sampleRate_ = 48000.0;
  double carrierHz_ = 9000.0;
  double phase_[4] = {};
  double increment_[4] = {};
  SvfCoeffs colour_;
  SvfState colourState_[2];
  SvfCoeffs band_[4];
  SvfState bandState_[2][2][4];
  Phasor carrierStep_{1.0, 0.0}, shiftStep_{1.0, 0.0};
  Phasor carrierPhasor_{1.0, 0.0}, shiftPhasor_{1.0, 0.0};
  std::int32_t sampleCount_ = 0;
};

}  // namespace tso::convolver
