/*
 * Holds the distance to the target as an offset in octaves that shrinks by a constant factor per
 * sample, and caches the result in linear form so that a resting smoother costs no exp2. prepare
 * sets the coefficient, setTarget starts a glide, and next or skip advances it.
 */
#pragma once
// The one-pole glide run on log2 of a positive value (frequencies, times, ratios).
#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/one_pole_smoother.h"

namespace tso {

struct LogSmoother {
  double rate = 48000.0;
  float coeff = 0.0f;
  float threshold = 0.00001f;
  float value = std::log2(1000.0f);
  float target = std::log2(1000.0f);
  float offset = 0.0f;
  bool moving = false;
  float linearValue = 1000.0f;
  float linearTarget = 1000.0f;

  void prepare(double sampleRate, double ms, float snapThreshold) {
    rate = sampleRate;
    threshold = snapThreshold;
    setTime(ms);
  }

  void setTime(double ms) { coeff = smoothingCoeff(rate, ms); }

  void snap(float x) {
    // The floor keeps log2 finite for zero and negative input.
    const float clamped = std::max(x, 0.001f);
    linearValue = linearTarget = clamped;
    value = target = std::log2(clamped);
    offset = 0.0f;
    moving = false;
  }

  void setTarget(float x) {
    const float clamped = std::max(x, 0.001f);
    linearTarget = clamped;
    const float log2Target = std::log2(clamped);
    if (log2Target != target) {
      target = log2Target;
      // Measured from the current value, so a new target in mid-glide continues from there without
      // a jump.
      offset = value - log2Target;
      moving = std::fabs(offset) > threshold;
      if (!moving) offset = 0.0f;
      value = log2Target + offset;
    }
    // Also reached when log2 rounds two different inputs to the same number: the linear value
    // still becomes exact.
    if (!moving) linearValue = clamped;
  }

  void setTargetIfChanged(float x) {
    if (x != linearTarget) setTarget(x);
  }

  float next() {
    if (!moving) return linearValue;
    return advance(coeff);
  }

  float skip(int n) {
    if (!moving || n <= 0) return linearValue;
    return advance(std::pow(coeff, float(n)));
  }

 private:
  float advance(float factor) {
    offset *= factor;
    moving = std::fabs(offset) > threshold;
    if (moving) {
      value = target + offset;
      linearValue = std::exp2(value);
    } else {
      offset = 0.0f;
      value = target;
      // Takes the stored target, as exp2 of its log2 might differ by rounding.
      linearValue = linearTarget;
    }
    return linearValue;
  }
};

}  // namespace tso
