#pragma once
// The effects host that lets a failing effects call play its lanes dry: every call runs inside a
// guard; an exception of the inner host (or of the hook before each call) goes to a callback with
// its text and the call answers a neutral value. A failed asynchronous start hands out a ticket of
// its own (negative), which the matching wait answers without asking the inner host.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/effects/ticket_slots.h"

namespace tessaro::audio_engine::exporter {

class DryOnErrorEffectsHost final : public synth::IEffectsHost {
 public:
  DryOnErrorEffectsHost(synth::IEffectsHost& inner, std::function<void(const std::string&)> onError,
                        std::function<void()> beforeCall)
      : inner_(inner), onError_(std::move(onError)), beforeCall_(std::move(beforeCall)) {}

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
  bool hasPlugin(std::int32_t lane, const std::string& key) override;
  std::optional<std::string> multiEffectInstanceName(std::int32_t lane, const std::string& key) override;
  bool hasAsyncProcessing() override { return inner_.hasAsyncProcessing(); }
  void setBackgroundBypassProcessing(bool enabled) override;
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
  bool multiEffectInstanceNameInto(std::int32_t lane, const std::string& key, std::string& instance) override;

 private:
  template <typename Call, typename Fallback>
  auto guarded(Call&& call, Fallback&& fallback) -> decltype(call());
  template <typename Start>
  std::int32_t guardedStart(Start&& start, std::uint64_t count);
  std::uint64_t takeCount(std::int32_t ticket);

  synth::IEffectsHost& inner_;
  std::function<void(const std::string&)> onError_;
  std::function<void()> beforeCall_;
  // The lane results each ticket's wait answers, in slots for the tickets in flight at once.
  synth::TicketSlots<std::uint64_t> ticketCounts_{8};
  std::int32_t lastOwnTicket_ = 0;
};

}  // namespace tessaro::audio_engine::exporter
