#pragma once
// Signals and measurements shared by the module tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/modules/module.h"

namespace tso::testing {

using Channel = std::vector<float>;

inline Channel sine(double hz, double rate, int n, float amplitude = 0.5f, double phase = 0.0) {
  Channel x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[std::size_t(i)] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * i / rate + phase));
  return x;
}

inline Channel noise(int n, float amplitude = 0.5f, std::uint32_t seed = 1) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  Channel x(static_cast<std::size_t>(n));
  for (float& v : x) v = uniform(generator);
  return x;
}

inline Channel impulse(int n, int at = 0, float height = 1.0f) {
  Channel x(std::size_t(n), 0.0f);
  x[std::size_t(at)] = height;
  return x;
}

inline Channel constant(int n, float value) { return Channel(std::size_t(n), value); }

inline double rms(const Channel& x, int from = 0, int to = -1) {
  if (to < 0) to = int(x.size());
  double sum = 0.0;
  for (int i = from; i < to; ++i) sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
  return std::sqrt(sum / std::max(1, to - from));
}

inline float peak(const Channel& x, int from = 0, int to = -1) {
  if (to < 0) to = int(x.size());
  float p = 0.0f;
  for (int i = from; i < to; ++i) p = std::max(p, std::fabs(x[std::size_t(i)]));
  return p;
}

inline double toDb(double gain) { return 20.0 * std::log10(std::max(gain, 1e-30)); }

inline bool allFinite(const Channel& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

inline int argMaxAbs(const Channel& x) {
  int best = 0;
  for (int i = 1; i < int(x.size()); ++i)
    if (std::fabs(x[std::size_t(i)]) > std::fabs(x[std::size_t(best)])) best = i;
  return best;
}

// Runs the channels through the module in blocks of blockSize samples, in place. With a transport,
// each block gets it and a playing transport's beat advances as the rack advances it (its
// sampleRate must then be set).
inline void run(Module& module, std::vector<Channel>& channels, int blockSize = 512, Transport* transport = nullptr) {
  const int n = int(channels.front().size());
  std::vector<float*> pointers(channels.size());
  for (int offset = 0; offset < n; offset += blockSize) {
    const int length = std::min(blockSize, n - offset);
    for (std::size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data() + offset;
    module.process(pointers.data(), int(pointers.size()), length, transport);
    if (transport != nullptr && transport->isPlaying)
      transport->beatPosition += double(length) / transport->sampleRate * transport->bpm / 60.0;
  }
}

inline Channel runMono(Module& module, Channel x, int blockSize = 512, Transport* transport = nullptr) {
  std::vector<Channel> channels{std::move(x)};
  run(module, channels, blockSize, transport);
  return channels[0];
}

// Sets parameters by id; a missing id fails the test through the returned index check.
inline void set(Module& module, std::string_view id, float value) {
  const int index = module.paramIndex(id);
  if (index < 0) throw std::invalid_argument(std::string("no parameter ") + std::string(id));
  module.setParamValue(index, value);
}

inline float get(const Module& module, std::string_view id) { return module.paramValue(module.paramIndex(id)); }

// The steady-state gain of a sine through a freshly reset module, from the RMS of the second half.
inline double sineGain(Module& module, double hz, double rate, int n = 32768, float amplitude = 0.25f) {
  module.reset();
  const Channel in = sine(hz, rate, n, amplitude);
  const Channel out = runMono(module, in);
  return rms(out, n / 2) / rms(in, n / 2);
}

}  // namespace tso::testing
