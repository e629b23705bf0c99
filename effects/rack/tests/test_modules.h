#pragma once
// Small modules with settable latency, tail and gain, registered nowhere: they let the graph tests
// see exactly what reaches a module and when.
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "effects/modules/module.h"

namespace tso::testing {

// Delays its input by `latency` samples and multiplies it by `gain`; counts its calls.
class DelayGainModule : public Module {
 public:
  DelayGainModule(int latency = 0, float gain = 1.0f, double tail = 0.0) : latency_(latency), gain_(gain), tail_(tail) {}

  std::string_view id() const override { return "test.delay"; }
  std::span<const ParamSpec> params() const override { return {}; }
  void prepare(double, int) override {
    for (std::vector<float>& ring : rings_) ring.assign(std::size_t(latency_ + 1), 0.0f);
    position_ = 0;
  }
  void reset() override {
    ++resets;
    for (std::vector<float>& ring : rings_) std::fill(ring.begin(), ring.end(), 0.0f);
    position_ = 0;
  }
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override {
    ++calls;
    if (transports != nullptr && transport != nullptr) transports->push_back({*transport, numSamples});
    samplesProcessed += numSamples;
    const std::size_t size = std::size_t(latency_ + 1);
    std::size_t p = position_;
    for (int i = 0; i < numSamples; ++i) {
      for (int c = 0; c < numChannels; ++c) {
        rings_[c][(p + std::size_t(latency_)) % size] = channels[c][i];
        channels[c][i] = rings_[c][p] * gain_;
      }
      p = (p + 1) % size;
    }
    position_ = p;
  }
  int latencySamples() const override { return latency_; }
  double tailSeconds() const override { return tail_; }

  struct Call {
    Transport transport;
    int samples;
  };
  // When set, every call's transport and length are recorded (allocates: not for real-time checks).
  std::vector<Call>* transports = nullptr;
  int calls = 0;
  int resets = 0;
  long samplesProcessed = 0;

 private:
  int latency_;
  float gain_;
  double tail_;
  std::vector<float> rings_[2];
  std::size_t position_ = 0;
};

// Replaces its input by a constant level and never stops ringing, like an endless reverb.
class DroneModule : public Module {
 public:
  explicit DroneModule(float level) : level_(level) {}
  std::string_view id() const override { return "test.drone"; }
  std::span<const ParamSpec> params() const override { return {}; }
  void prepare(double, int) override {}
  void reset() override {}
  void process(float* const* channels, int numChannels, int numSamples, const Transport*) override {
    for (int c = 0; c < numChannels; ++c)
      for (int i = 0; i < numSamples; ++i) channels[c][i] = level_;
  }
  double tailSeconds() const override { return INFINITY; }

 private:
  float level_;
};

inline std::unique_ptr<DelayGainModule> delayModule(int latency, float gain = 1.0f, double tail = 0.0) {
  return std::make_unique<DelayGainModule>(latency, gain, tail);
}

}  // namespace tso::testing
