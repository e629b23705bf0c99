#pragma once
// Level conversions and the denormal guard shared by the modules.
#include <cmath>

namespace tso {

// 10^(dB / 20) as 2^(dB x 0.1660964), single precision.
inline float dbToGain(float db) { return std::exp2(db * 0.1660964f); }

// -120 for powers at or below 1e-12, else 10 log10 p.
inline float powerToDb(float power) { return power <= 1e-12f ? -120.0f : 10.0f * std::log10(power); }

// Feedback states are flushed to 0 below 1e-15 so that they never turn denormal.
inline float flushTiny(float x) { return std::fabs(x) < 1e-15f ? 0.0f : x; }

// Counts samples and answers true once every 64, when the states are due for flushTiny.
struct FlushCounter {
  int count = 0;
  bool tick() {
    if (++count < 64) return false;
    count = 0;
    return true;
  }
};

}  // namespace tso
