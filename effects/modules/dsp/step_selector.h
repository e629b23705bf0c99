#pragma once
// Turns a continuous value in [0, 1] into one of `count` equal steps. With hysteresis the current
// step is left only once the value lies more than `hysteresis` beyond the step's own range, so a
// knob resting on a boundary does not flicker. Shared by the modules and the rack's controls.
#include <cmath>
#include <cstdint>

namespace tso {

struct StepSelector {
  std::int32_t count = 1;
  float hysteresis = 0.0f;
  std::int32_t current = 0;

  void init(int steps, float hysteresisWidth) {
    count = steps > 1 ? steps : 1;
    hysteresis = hysteresisWidth > 0.0f ? hysteresisWidth : 0.0f;
    current = 0;
  }

  // floor(count x value) clamped to [0, count - 1]; a NaN counts as step 0.
  int rawStep(double x) const {
    const double scaled = std::floor(double(count) * x);
    if (!(scaled > 0.0)) return 0;
    if (scaled >= double(count - 1)) return count - 1;
    return int(scaled);
  }

  // The step of x, without hysteresis.
  int select(double x) {
    current = rawStep(x);
    return current;
  }

  // The step of x, leaving the current step only beyond the hysteresis; a NaN keeps the step.
  int selectWithHysteresis(double x) {
    const int candidate = rawStep(x);
    if (candidate == current) return current;
    const double above = double(current + 1) / double(count) + double(hysteresis);
    const double below = double(current) / double(count) - double(hysteresis);
    if (x > above || x < below) current = candidate;
    return current;
  }
};

}  // namespace tso
