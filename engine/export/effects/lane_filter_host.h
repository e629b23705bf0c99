/*
 * Narrows an effects host to a chosen set of lanes while a session primes them. Calls that reset,
 * set up or process a lane are checked against the public list, whereas queries about plug-ins and
 * multi-effects are forwarded for any lane. The features the primer does without are reported as
 * absent. The list has to be filled before the first lane call and describes one priming at a
 * time.
 */
#pragma once
// The lane primer's view of an effects host: lane operations reach the inner host only for the
// lanes being primed; everything else answers as if nothing were there. No asynchronous processing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/synth/synth_session.h"
#include "engine/synth/effects/i_effects_host.h"

namespace tessaro::audio_engine::exporter {

// Nested in SynthSession, so that class must be declared in full before this definition, which is
// why its header is included above.
class SynthSession::LaneFilterHost final : public synth::IEffectsHost {
 public:
  explicit LaneFilterHost(synth::IEffectsHost& inner) : inner_(inner) {}

  // Set by the primer before each priming and emptied after it.
  std::vector<std::int32_t> lanes;

  // Refuses initialization while the reset query below follows the inner host, so lanes can be
  // reset here but latency is not set up through this view.
  bool canInitializeProcessAudio() override { return false; }
  bool canResetProcessing() override { return inner_.canResetProcessing(); }
  synth::LatencyInfo initializeProcessAudio(std::int32_t) override { return {}; }
  void resetProcessing(std::int32_t lane) override;
  // Not filtered: a lane outside the list still shows its real instances, and the same holds for
  // the other queries passed on below.
  std::vector<std::string> getMultiEffectInstances(std::int32_t lane) override {
    return inner_.getMultiEffectInstances(lane);
  }
  void setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                const std::vector<synth::MultiEffectParameter>& parameters) override;
  void setParameters(std::int32_t lane, const std::vector<synth::ParameterChange>& changes) override;
  void enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) override;
  // Does nothing, which leaves the samples in both buffers as they were.
  void processLoopcloudAudio(float*, float*, std::int32_t, const synth::Transport&) override {}
  std::optional<synth::LaneResult> processAudio(std::int32_t lane, float* left, float* right, std::int32_t frames,
                                                const synth::Transport& transport,
                                                std::vector<synth::ParameterChange>& changes) override;
  bool hasPlugin(std::int32_t lane, const std::string& key) override { return inner_.hasPlugin(lane, key); }
  std::optional<std::string> multiEffectInstanceName(std::int32_t lane, const std::string& key) override {
    return inner_.multiEffectInstanceName(lane, key);
  }
  // This class overrides none of the methods that start work and wait on a ticket, so callers have
  // to see false here and in the split and queued queries below and keep to processAudio.
  bool hasAsyncProcessing() override { return false; }
  void setBackgroundBypassProcessing(bool) override {}
  bool hasSplitInitialize() override { return false; }
  bool hasQueuedMixer() override { return false; }
  bool multiEffectParametersChanged(std::int32_t lane, const std::string& instance,
                                    const std::vector<synth::MultiEffectParameter>& parameters) override {
    return inner_.multiEffectParametersChanged(lane, instance, parameters);
  }
  void multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) override {
    inner_.multiEffectInstancesInto(lane, instances);
  }
  bool multiEffectInstanceNameInto(std::int32_t lane, const std::string& key, std::string& instance) override {
    return inner_.multiEffectInstanceNameInto(lane, key, instance);
  }

 private:
  bool listed(std::int32_t lane) const;

  // Held by reference, so the inner host has to outlive this view.
  synth::IEffectsHost& inner_;
};

}  // namespace tessaro::audio_engine::exporter
