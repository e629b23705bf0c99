#pragma once
// A fixed delay of two channels, used as a look-ahead.
#include <algorithm>

#include "effects/modules/dsp/delay_line.h"

namespace tso {

struct StereoDelay {
  DelayLine lines[2];
  int maxDelay = 0;
  int delay = 0;

  void setMaxDelay(int n) {
    const int length = std::max(n, 0);
    maxDelay = delay = length;
    for (DelayLine& line : lines) line.prepare(std::max(length, 1));
  }

  void clear() {
    for (DelayLine& line : lines) line.clear();
  }

  float process(int channel, float x) {
    if (delay == 0) return x;
    DelayLine& line = lines[channel];
    line.push(x);
    return line.read(delay);
  }
};

}  // namespace tso
