#pragma once
// The topology-preserving (trapezoidal) state-variable filter section, its coefficient maker and
// the one-pole filter of the same family. Coefficients are computed in double and stored as float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tso {

struct SvfCoeffs {
  float k = 1.4142135f;
  float a1 = 1.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
  float m0 = 0.0f;
  float m1 = 0.0f;
  float m2 = 1.0f;
};

enum class SvfMode : std::int32_t {
  Lowpass = 0,
  Highpass = 1,
  Bandpass = 2,
  Notch = 3,
  Allpass = 4,
  Bell = 5,
  LowShelf = 6,
  HighShelf = 7,
};

// One section's state for one channel.
struct SvfState {
  float s1 = 0.0f;
  float s2 = 0.0f;
};

// Integrator coefficients of one section from g and k, in double.
inline void setSvfIntegrators(SvfCoeffs& c, double g, double k) {
  const double a1 = 1.0 / (1.0 + g * (g + k));
  const double a2 = g * a1;
  const double a3 = g * a2;
  c.a1 = float(a1);
  c.a2 = float(a2);
  c.a3 = float(a3);
}

inline double svfPrewarp(double rate, double cutoffHz) {
  const double fc = std::min(std::max(cutoffHz, 0.001), 0.499 * rate);
  return std::tan(std::numbers::pi * fc / rate);
}

inline SvfCoeffs makeSvfCoeffs(int mode, double rate, double cutoffHz, double q, double gainDb) {
  const double g = svfPrewarp(rate, cutoffHz);
  const double k = 1.0 / std::max(q, 0.001);
  const double a = std::pow(10.0, gainDb / 40.0);
  SvfCoeffs c;
  double kUsed = k;
  double gUsed = g;
  double m0 = 0.0, m1 = 0.0, m2 = 1.0;
  switch (static_cast<SvfMode>(mode)) {
    case SvfMode::Highpass: m0 = 1.0; m1 = -k; m2 = -1.0; break;
    case SvfMode::Bandpass: m0 = 0.0; m1 = k; m2 = 0.0; break;
    case SvfMode::Notch: m0 = 1.0; m1 = -k; m2 = 0.0; break;
    case SvfMode::Allpass: m0 = 1.0; m1 = -2.0 * k; m2 = 0.0; break;
    case SvfMode::Bell:
      kUsed = k / a;
      m0 = 1.0; m1 = kUsed * (a * a - 1.0); m2 = 0.0;
      break;
    case SvfMode::LowShelf:
      gUsed = g / std::sqrt(a);
      m0 = 1.0; m1 = k * (a - 1.0); m2 = a * a - 1.0;
      break;
    case SvfMode::HighShelf:
      gUsed = g * std::sqrt(a);
      m0 = a * a; m1 = k * (1.0 - a) * a; m2 = 1.0 - a * a;
      break;
    case SvfMode::Lowpass:
    default: break;
  }
  c.k = float(kUsed);
  setSvfIntegrators(c, gUsed, kUsed);
  c.m0 = float(m0);
  c.m1 = float(m1);
  c.m2 = float(m2);
  return c;
}

// A Butterworth low-pass section (q = 1/sqrt 2), as the crossovers use it.
inline SvfCoeffs butterworthLowpass(double rate, double cutoffHz) {
  const double g = svfPrewarp(rate, cutoffHz);
  const double a1 = 1.0 / ((g + std::numbers::sqrt2) * g + 1.0);
  const double a2 = g * a1;
  SvfCoeffs c;
  c.k = 1.4142135f;
  c.a1 = float(a1);
  c.a2 = float(a2);
  c.a3 = float(g * a2);
  c.m0 = 0.0f;
  c.m1 = 0.0f;
  c.m2 = 1.0f;
  return c;
}

// The band and low outputs of one step, with the state advanced.
struct SvfOutputs {
  float band;
  float low;
};

inline SvfOutputs svfTick(const SvfCoeffs& c, SvfState& s, float x) {
  const float t = x - s.s2;
  const float band = c.a1 * s.s1 + c.a2 * t;
  const float low = s.s2 + c.a2 * s.s1 + c.a3 * t;
  s.s1 = 2.0f * band - s.s1;
  s.s2 = 2.0f * low - s.s2;
  return {band, low};
}

inline float svfStep(const SvfCoeffs& c, SvfState& s, float x) {
  const SvfOutputs o = svfTick(c, s, x);
  return c.m0 * x + c.m1 * o.band + c.m2 * o.low;
}

// With Butterworth coefficients this is the second-order all-pass of that crossover.
inline float svfAllpassStep(const SvfCoeffs& c, SvfState& s, float x) {
  const SvfOutputs o = svfTick(c, s, x);
  return x - 2.0f * c.k * o.band;
}

struct SvfCrossoverOutputs {
  float low;
  float band;
  float high;
};

inline SvfCrossoverOutputs svfCrossoverStep(const SvfCoeffs& c, SvfState& s, float x) {
  const SvfOutputs o = svfTick(c, s, x);
  return {o.low, o.band, x - c.k * o.band - o.low};
}

// The fourth-order Linkwitz-Riley split of one sample with one coefficient record and three
// sections' states: A splits x, B runs on A's low output and gives the low band, C on A's high
// output and gives the high band.
struct LinkwitzRileyOutputs {
  float low;
  float high;
};

inline LinkwitzRileyOutputs linkwitzRileySplit(const SvfCoeffs& c, SvfState* s, float x) {
  const SvfCrossoverOutputs a = svfCrossoverStep(c, s[0], x);
  const float low = svfCrossoverStep(c, s[1], a.low).low;
  const float high = svfCrossoverStep(c, s[2], a.high).high;
  return {low, high};
}

// G = g / (1 + g) of the one-pole filter.
inline float onePoleCoeff(double rate, double cutoffHz) {
  const double g = svfPrewarp(rate, cutoffHz);
  return float(g / (1.0 + g));
}

struct OnePoleOutputs {
  float low;
  float high;
};

inline OnePoleOutputs onePoleStep(float coeff, float& state, float x) {
  const float v = (x - state) * coeff;
  const float low = state + v;
  state = low + v;
  return {low, x - low};
}

}  // namespace tso
