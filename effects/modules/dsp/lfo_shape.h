#pragma once
// The oscillator shapes of the modulation modules and the rack's beat-synchronised modulators: a
// phase in cycles becomes a value in [0, 1].
#include <cstdint>

namespace tso {

struct LfoShapeParams {
  std::int32_t shape = 0;    // 0 sine, 1 triangle, 2 rising ramp, 3 falling ramp, 4 square; others give 0
  float pulseWidth = 0.5f;   // share of the cycle the square is high, within [0.05, 0.95]
  float skew = 0.0f;         // -1..1, moves the half-cycle point; not used by the square
  float fold = 0.0f;         // 0..1, reflects the top of the shape downwards
};

float lfoShapeValue(double phase, const LfoShapeParams& params);

}  // namespace tso
