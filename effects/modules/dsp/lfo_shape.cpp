/*
 * Wraps the phase, warps it by the skew, evaluates the shape and finally folds its top down,
 * keeping no state between calls.
 */
#include "effects/modules/dsp/lfo_shape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tso {

float lfoShapeValue(double phase, const LfoShapeParams& params) {
  double p = phase - std::floor(phase);
  if (!(p < 1.0)) p = 0.0;  // rounding up to 1, or a non-finite phase
  const double s = std::clamp(double(params.skew), -1.0, 1.0);
  // Skew 0.5 gives w = 0.75, so p = 0.375 maps to q = 0.25. At w = 0 or 1 the branch that would
  // divide by zero is not taken.
  const double w = (s + 1.0) / 2.0;
  const double q = p < w ? p / (2.0 * w) : (p - w) / (2.0 * (1.0 - w)) + 0.5;
  double v = 0.0;
  switch (params.shape) {
    case 0: v = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * q); break;
    case 1: v = q < 0.5 ? 2.0 * q : 2.0 - 2.0 * q; break;
    case 2: v = q; break;
    case 3: v = 1.0 - q; break;
    case 4: v = p < std::clamp(double(params.pulseWidth), 0.05, 0.95) ? 1.0 : 0.0; break;
    default: v = 0.0; break;
  }
  // The fold works on the single-precision value.
  float value = float(v);
  const float limit = 1.0f - std::clamp(params.fold, 0.0f, 1.0f) / 2.0f;
  // With fold 1 the limit is 0.5, so a peak of 1 lands on 0.
  if (value > limit) value = 2.0f * limit - value;
  return value;
}

}  // namespace tso
