#pragma once
// An exponential glide towards a target that snaps once the remaining offset is within a threshold.
#include <cmath>

namespace tso {

// exp(-1 / (ms x 0.001 x rate)) for ms > 0, else 0 (the glide lands at once).
inline float smoothingCoeff(double rate, double ms) {
  return ms > 0.0 ? float(std::exp(-1.0 / (ms * 0.001 * rate))) : 0.0f;
}

struct OnePoleSmoother {
  double rate = 48000.0;
  float coeff = 0.0f;
  float threshold = 0.00001f;
  float value = 0.0f;
  float target = 0.0f;
  float offset = 0.0f;
  bool moving = false;

  void prepare(double sampleRate, double ms, float snapThreshold) {
    rate = sampleRate;
    threshold = snapThreshold;
    setTime(ms);
  }

  void setTime(double ms) { coeff = smoothingCoeff(rate, ms); }

  void snap(float x) {
    value = target = x;
    offset = 0.0f;
    moving = false;
  }

  // A NaN counts as a new target.
  void setTarget(float x) {
    if (x == target) return;
    target = x;
    offset = value - x;
    moving = std::fabs(offset) > threshold;
    if (!moving) offset = 0.0f;
    value = x + offset;
  }

  float next() {
    if (!moving) return value;
    return advance(coeff);
  }

  // n steps at once, with the n-th power of the per-sample coefficient.
  float skip(int n) {
    if (!moving || n <= 0) return value;
    return advance(std::pow(coeff, float(n)));
  }

 private:
  float advance(float factor) {
    offset *= factor;
    moving = std::fabs(offset) > threshold;
    if (!moving) offset = 0.0f;
    value = target + offset;
    return value;
  }
};

}  // namespace tso
