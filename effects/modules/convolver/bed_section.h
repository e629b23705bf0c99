#pragma once
// The state-variable sections of the convolver's beds, designed here with their own damping
// constants (the stored k may be a rounded float while the a1 formula uses its double value).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/svf.h"

namespace tso::convolver {

inline SvfCoeffs bedSection(double rate, double cutoffHz, float storedK, double k, bool highPass) {
  const double t = std::tan(std::numbers::pi * std::min(0.499 * rate, cutoffHz) / rate);
  const double a1 = 1.0 / ((t + k) * t + 1.0);
  SvfCoeffs c;
  c.k = storedK;
  c.a1 = float(a1);
  c.a2 = float(a1 * t);
  c.a3 = float(a1 * t * t);
  c.m0 = highPass ? 1.0f : 0.0f;
  c.m1 = highPass ? -storedK : 0.0f;
  c.m2 = highPass ? -1.0f : 1.0f;
  return c;
}

inline void flushSection(SvfState& s) {
  s.s1 = std::fabs(s.s1) < 1e-15f ? 0.0f : s.s1;
  s.s2 = std::fabs(s.s2) < 1e-15f ? 0.0f : s.s2;
}

}  // namespace tso::convolver
