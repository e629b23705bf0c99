#pragma once
// The effects host that times every effects call of a render and, while a trace recording runs,
// records each processing, initialisation and asynchronous call as a trace scope, links every
// asynchronous start to its wait by a flow, and with audio taps adds lane reports taken before and
// after the processing. It forwards everything to its inner host and changes no audio.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/export/effects/lane_snapshot.h"
#include "engine/synth/effects/i_effects_host.h"

namespace tessaro::audio_engine::core::trace {
class Scope;
}

namespace tessaro::audio_engine::exporter {

class TimedEffectsHost final : public synth::IEffectsHost {
 public:
  explicit TimedEffectsHost(synth::IEffectsHost& inner) : inner_(inner) {}

  bool canInitializeProcessAudio() override { return inner_.canInitializeProcessAudio(); }
  bool canResetProcessing() override { return inner_.canResetProcessing(); }
  synth::LatencyInfo initializeProcessAudio(std::int32_t masterLane) override;
  void resetProcessing(std::int32_t lane) override;
  std::vector<std::string> getMultiEffectInstances(std::int32_t lane) override;
  void setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                const std::vector<synth::MultiEffectParameter>& parameters) override;
  void setParameters(std::int32_t lane, const std::vector<synth::ParameterChange>& changes) override;
  void enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) override;
  void processLoopcloudAudio(float* left, float* right, std::int32_t frames,
                             const synth::Transport& transport) override;
  std::optional<synth::LaneResult> processAudio(std::int32_t lane, float* left, float* right, std::int32_t frames,
                                                const synth::Transport& transport,
                                                std::vector<synth::ParameterChange>& changes) override;
  bool hasPlugin(std::int32_t lane, const std::string& key) override { return inner_.hasPlugin(lane, key); }
  std::optional<std::string> multiEffectInstanceName(std::int32_t lane, const std::string& key) override {
    return inner_.multiEffectInstanceName(lane, key);
  }
  bool hasAsyncProcessing() override { return inner_.hasAsyncProcessing(); }
  void setBackgroundBypassProcessing(bool enabled) override { inner_.setBackgroundBypassProcessing(enabled); }
  void processAudioBatch(std::vector<synth::LaneJob>& jobs, std::vector<synth::LaneResult>& results) override;
  std::int32_t processAudioAsync(const synth::LaneJob& job) override;
  synth::LaneResult waitProcessAudio(std::int32_t ticket) override;
  std::int32_t processAudioBatchAsync(std::vector<synth::LaneJob>& jobs) override;
  void waitProcessAudioBatch(std::int32_t ticket, std::vector<synth::LaneResult>& results) override;
  std::int32_t queueProcessAudioBatch(std::vector<synth::LaneJob>& jobs, std::int32_t masterLane) override;
  void waitQueuedProcessAudioBatch(std::int32_t ticket, synth::QueuedBatchResult& result) override;
  bool hasSplitInitialize() override { return inner_.hasSplitInitialize(); }
  std::int32_t initializeMixer(std::int32_t lane) override;
  std::int32_t initializeMasterLatency(std::int32_t lane) override;
  std::int32_t processAudioAsyncInitializeNext(const synth::LaneJob& job) override;
  synth::LatencyResult waitProcessAudioLatency(std::int32_t ticket) override;
  bool hasQueuedMixer() override { return inner_.hasQueuedMixer(); }
  std::int32_t queueProcessAudioBatchMixer(std::vector<synth::LaneJob>& jobs, std::int32_t mixerLane) override;
  void waitQueuedProcessAudioBatchMixer(std::int32_t ticket, synth::QueuedBatchResult& result) override;
  bool multiEffectParametersChanged(std::int32_t lane, const std::string& instance,
                                    const std::vector<synth::MultiEffectParameter>& parameters) override {
    return inner_.multiEffectParametersChanged(lane, instance, parameters);
  }
  void multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) override;
  bool multiEffectInstanceNameInto(std::int32_t lane, const std::string& key, std::string& instance) override {
    return inner_.multiEffectInstanceNameInto(lane, key, instance);
  }

  double totalSeconds() const { return totalSeconds_; }
  // Seconds per operation name (each name is one fixed text).
  const std::map<const char*, double>& operationSeconds() const { return operationSeconds_; }
  // "master" for the master lane once an initialising call named it, else "lane:" + the number.
  std::string laneLabel(std::int32_t lane) const;
  // The instance ids getMultiEffectInstances last answered for the lane (kept only with audio taps).
  const std::vector<std::string>* multiEffectInstances(std::int32_t lane) const;

 private:
  template <typename Start>
  std::int32_t tracedStart(const char* name, const char* flow, std::span<const synth::LaneJob> jobs, bool withMaster,
                           Start&& start);
  // Ends the start's flow and notes the labels the start kept.
  void openWait(core::trace::Scope& scope, const char* flow, std::int32_t ticket);
  // The start's snapshots, taken out, when a wait in tap mode finds them.
  std::optional<std::vector<LaneSnapshot>> takeSnapshots(std::int32_t ticket);
  void waitQueuedBatch(const char* name, std::int32_t ticket, bool mixer, synth::QueuedBatchResult& result);

  synth::IEffectsHost& inner_;
  double totalSeconds_ = 0.0;
  std::map<const char*, double> operationSeconds_;
  std::int32_t masterLane_ = -1;
  std::map<std::int32_t, std::vector<LaneSnapshot>> pendingSnapshots_;
  std::map<std::pair<const char*, std::int32_t>, std::vector<std::string>> pendingLabels_;
  std::map<std::int32_t, std::vector<std::string>> multiEffectInstances_;
};

}  // namespace tessaro::audio_engine::exporter
