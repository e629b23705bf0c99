#pragma once
// Band-limited white noise: a 32-bit xorshift through a fourth-order Butterworth high-pass and a
// second-order Butterworth low-pass whose band the colour moves.
#include <cstdint>

#include "effects/modules/dsp/svf.h"

namespace tso::convolver {

class NoiseBed {
 public:
  void prepare(double rate);
  void reset();
  void setColour(double colour);
  float next();

  float gain() const { return gain_; }
  void flushStates();

 private:
  static constexpr std::uint32_t kSeed = 0x2545F491u;

  double sampleRate_ = 48000.0;
  std::uint32_t state_ = kSeed;
  SvfCoeffs sections_[3];
  SvfState sectionState_[3];
  float gain_ = 1.0f;
};

}  // namespace tso::convolver
