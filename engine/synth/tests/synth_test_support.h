#pragma once
// What the synth tests share: small engines, sources put into a real stream cache, and an
// effects host that passes audio through while it records what it was asked.
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/engine.h"
#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::synth::testing {

// A small engine: short blocks, few slots, one worker unless asked.
inline SynthOptions smallOptions(std::int32_t blockSize = 64, std::int32_t threads = 1) {
  SynthOptions options;
  options.sampleRate = 44100.0;
  options.blockSize = blockSize;
  options.slotsPerChunk = 256;
  options.chunkCount = 2;
  options.threads = threads;
  return options;
}

// Puts `frames` frames of a source whose left sample i is f(i) and right sample is -f(i).
template <typename F>
void putSource(StreamCache& cache, const std::string& key, std::int64_t frames, F&& f, double rate = 44100.0,
               std::int32_t channel = 0) {
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(f(i));
    right[i] = -left[i];
  }
  cache.setSampleRate(key, rate);
  cache.putCopy({left.data(), right.data(), left.size()}, key, channel, 0, frames, 0);
}

// Left sample i = i / 100000: every frame tells where it came from.
inline void putRamp(StreamCache& cache, const std::string& key, std::int64_t frames, double rate = 44100.0) {
  putSource(cache, key, frames, [](std::int64_t i) { return static_cast<double>(i) / 100000.0; }, rate);
}

inline void putSine(StreamCache& cache, const std::string& key, std::int64_t frames, double hz, double amplitude = 0.5,
                    double rate = 44100.0) {
  putSource(
      cache, key, frames,
      [&](std::int64_t i) { return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate); },
      rate);
}

// An effects host that leaves the audio as it is (optionally scaled) and counts what it was asked.
class NullEffectsHost : public IEffectsHost {
 public:
  float scale = 1.0f;
  bool canReset = true;
  bool canInitialize = true;
  std::vector<std::string> calls;
  std::vector<std::vector<ParameterChange>> parameterCalls;
  std::vector<std::string> instances;
  std::vector<std::string> plugins;
  std::int32_t processed = 0;

  bool canInitializeProcessAudio() override { return canInitialize; }
  bool canResetProcessing() override { return canReset; }
  LatencyInfo initializeProcessAudio(std::int32_t) override { return {0.0, 0.0, true}; }
  void resetProcessing(std::int32_t lane) override { calls.push_back("reset " + std::to_string(lane)); }
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override { return instances; }
  void setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                const std::vector<MultiEffectParameter>& parameters) override {
    std::string text = "multi " + std::to_string(lane) + " " + instance;
    for (const auto& p : parameters) text += " " + p.id + "=" + std::to_string(p.value);
    calls.push_back(text);
  }
  void setParameters(std::int32_t lane, const std::vector<ParameterChange>& changes) override {
    calls.push_back("parameters " + std::to_string(lane) + " " + std::to_string(changes.size()));
    parameterCalls.push_back(changes);
  }
  void enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) override {
    calls.push_back(std::string(enabled ? "on " : "off ") + std::to_string(lane) + " " + pluginId);
  }
  void processLoopcloudAudio(float*, float*, std::int32_t, const Transport&) override {}
  std::optional<LaneResult> processAudio(std::int32_t, float* left, float* right, std::int32_t frames,
                                         const Transport&, std::vector<ParameterChange>&) override {
    ++processed;
    for (std::int32_t i = 0; i < frames; ++i) {
      left[i] *= scale;
      right[i] *= scale;
    }
    return LaneResult{0.5, 0.25, 1.0, 1.0};
  }
  bool hasPlugin(std::int32_t, const std::string& pluginId) override {
    for (const auto& plugin : plugins) {
      if (plugin == pluginId) return true;
    }
    return false;
  }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string& effectId) override {
    for (const auto& instance : instances) {
      if (instance == effectId) return instance;
    }
    return std::nullopt;
  }
};

// Left samples of the line's current slot.
inline std::vector<float> lineLeft(Engine& engine, TrackLineInfo& line) {
  std::vector<float> out(static_cast<std::size_t>(engine.options.blockSize));
  const float* slot = engine.slotPointer(line);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = slot[4 * i];
  return out;
}

// The left samples of an output block.
inline std::vector<float> outputLeft(const float* output, std::int32_t frames) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (std::int32_t i = 0; i < frames; ++i) out[i] = output[2 * i];
  return out;
}

}  // namespace tessaro::audio_engine::synth::testing
