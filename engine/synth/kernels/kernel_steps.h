#pragma once
// One element of each kernel, shared by both kernel sets for the ends of their vector loops, so
// that a tail computes exactly what a vector lane computes.
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaro::audio_engine::synth::kernel_steps {

inline double smooth(double x) { return (3.0 - 2.0 * x) * (x * x); }

// min(max(x, 0), 1), letting a NaN through like the vector min and max with the value second.
inline double clampUnit(double x) {
  const double low = 0.0 > x ? 0.0 : x;
  return 1.0 < low ? 1.0 : low;
}

struct EqCurveParams {
  double binSpacing, bandFrequency, innerWidth, outerWidth, bandLevel, lowStart, lowEnd, highStart, highEnd,
      lowGain, midGain, highGain;
};

inline double eqCurveAt(const EqCurveParams& p, double f) {
  const double band = smooth(clampUnit((std::fabs(p.bandFrequency - f) - p.innerWidth) / (p.outerWidth - p.innerWidth)));
  const double low = 1.0 - smooth(clampUnit((f - p.lowStart) / (p.lowEnd - p.lowStart)));
  const double high = smooth(clampUnit((f - p.highStart) / (p.highEnd - p.highStart)));
  const double shelf = (1.0 - low - high) * p.midGain + low * p.lowGain + high * p.highGain;
  return p.bandLevel < 0.0 ? shelf * ((1.0 - band) * p.bandLevel + 1.0) : shelf * (1.0 - p.bandLevel * band);
}

inline EqCurveParams eqCurveParams(const double* params) {
  return EqCurveParams{params[0], params[1], params[2], params[3], params[4],  params[5],
                       params[6], params[7], params[8], params[9], params[10], params[11]};
}

// Running state of the level meter over the scalar samples.
struct LevelState {
  float peak[2] = {0.0f, 0.0f};
  bool sawNan[2] = {false, false};
};

inline void measureSample(float& sample, int side, LevelState& state, std::int64_t& nanCount,
                          std::int64_t& infCount) {
  const float magnitude = std::fabs(sample);
  if (std::isnan(magnitude)) {
    state.sawNan[side] = true;
    ++nanCount;
    sample = 0.0f;
    return;
  }
  if (magnitude > state.peak[side]) state.peak[side] = magnitude;
  if (magnitude == std::numeric_limits<float>::infinity()) {
    ++infCount;
    sample = 0.0f;
  }
}

// The two products of one item side by side: the vector min-then-max order, so NaN gives +1.
inline float clipProduct(double product) {
  const double upper = product < 1.0 ? product : 1.0;
  return static_cast<float>(upper > -1.0 ? upper : -1.0);
}

}  // namespace tessaro::audio_engine::synth::kernel_steps
