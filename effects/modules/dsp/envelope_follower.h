/*
 * Moves gainDb towards the input of each step call, treating a falling value as the attack and a
 * rising one as the release. The coefficients depend on rate, and prepare resets the times, so
 * setTimes belongs after prepare.
 */
#pragma once
// An attack/release glide of a level or gain in dB, with an optional two-stage release.
#include <cmath>
#include <cstdint>

namespace tso {

struct EnvelopeFollower {
  double rate = 48000.0;
  float attackCoeff = 0.0f;
  float releaseCoeff = 0.0f;
  float release2Coeff = 0.0f;
  float gainDb = 0.0f;
  float gainDb2 = 0.0f;
  std::int32_t twoStage = 0;

  void prepare(double sampleRate) {
    rate = sampleRate;
    setTimes(10.0f, 100.0f);
    gainDb = gainDb2 = 0.0f;
  }

  void setTimes(float attackMs, float releaseMs) {
    attackCoeff = coeffFor(attackMs);
    releaseCoeff = coeffFor(releaseMs);
    // Two equal poles in series need 2.146 time constants to cover 63 %, so each gets a shorter
    // one and the total release time matches the single stage.
    release2Coeff = coeffFor(releaseMs / 2.146f);
  }

  void setTwoStage(bool on) { twoStage = on ? 1 : 0; }

  void snap(float x) { gainDb = gainDb2 = x; }

  float step(float x) {
    if (gainDb > x) {
      gainDb = x + (gainDb - x) * attackCoeff;
      // Keeps the hidden first stage level with the output, so a two-stage release starts without
      // a jump.
      gainDb2 = gainDb;
    } else if (twoStage == 0) {
      gainDb = x + (gainDb - x) * releaseCoeff;
      gainDb2 = gainDb;
    } else {
      gainDb2 = x + (gainDb2 - x) * release2Coeff;
      gainDb = gainDb2 + (gainDb - gainDb2) * release2Coeff;
    }
    if (std::fabs(gainDb - x) < 0.00001f && std::fabs(gainDb2 - x) < 0.00001f) gainDb = gainDb2 = x;
    return gainDb;
  }

 private:
  float coeffFor(float ms) const { return ms > 0.0f ? float(std::exp(-1.0 / (double(ms) * 0.001 * rate))) : 0.0f; }
};

}  // namespace tso
