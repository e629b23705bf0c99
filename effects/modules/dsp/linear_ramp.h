#pragma once
// A linear glide of fixed length towards a target.
#include <algorithm>
#include <cstdint>

#include "effects/modules/dsp/rounding.h"

namespace tso {

struct LinearRamp {
  float value = 0.0f;
  float target = 0.0f;
  float step = 0.0f;
  std::int32_t length = 1;
  std::int32_t remaining = 0;

  void prepare(double rate, double ms) {
    length = std::max(1, roundHalfAway(rate * ms * 0.001));
    step = 0.0f;
    remaining = 0;
  }

  void snap(float x) {
    value = target = x;
    step = 0.0f;
    remaining = 0;
  }

  // A NaN on either side counts as a new target.
  void setTarget(float x) {
    if (x == target) return;
    target = x;
    remaining = length;
    step = (x - value) / float(length);
  }

  float next() {
    if (remaining <= 0) return value;
    --remaining;
    value += step;
    if (remaining == 0) value = target;
    return value;
  }

  bool moving() const { return remaining > 0; }
};

}  // namespace tso
