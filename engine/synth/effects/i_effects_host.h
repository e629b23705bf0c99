#pragma once
// The synth's one door to the effects library: per-lane effect chains (one lane per studio
// channel, plus the master lane), hosted plug-ins, multi-effect instances and the loop-library
// plug-in. Every effects host of the system implements it. The interface itself gives every host
// a synchronous fallback for the batch, asynchronous and queued families, with tickets, and
// refuses the split-initialisation family for hosts whose library has none.
//
// One thread drives a host at a time (the thread that renders the synth's blocks); the interface's
// own bookkeeping is unguarded and its defaults start no threads.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/synth/effects/effects_host_records.h"
#include "engine/synth/effects/multi_effect_instances.h"

namespace tessaro::audio_engine::synth {

class IEffectsHost {
 public:
  virtual ~IEffectsHost() = default;

  virtual bool canInitializeProcessAudio() = 0;
  virtual bool canResetProcessing() = 0;
  // Prepares latency compensation for the next block; `lane` is the lane whose own latency is
  // reported.
  virtual LatencyInfo initializeProcessAudio(std::int32_t lane) = 0;
  // Clears the lane's processing state after a gap in its blocks.
  virtual void resetProcessing(std::int32_t lane) = 0;
  virtual std::vector<std::string> getMultiEffectInstances(std::int32_t lane) = 0;
  virtual void setMultiEffectParameters(std::int32_t lane, const std::string& instance,
                                        const std::vector<MultiEffectParameter>& parameters) = 0;
  virtual void setParameters(std::int32_t lane, const std::vector<ParameterChange>& changes) = 0;
  virtual void enablePluginProcessing(std::int32_t lane, const std::string& pluginId, bool enabled) = 0;
  virtual void processLoopcloudAudio(float* left, float* right, std::int32_t frames, const Transport& transport) = 0;
  // Processes one lane block in place; the changes are the block's, which a host may apply.
  virtual std::optional<LaneResult> processAudio(std::int32_t lane, float* left, float* right, std::int32_t frames,
                                                 const Transport& transport, std::vector<ParameterChange>& changes) = 0;
  virtual bool hasPlugin(std::int32_t lane, const std::string& pluginId) = 0;
  // The instance an effect id of the channel's control list maps to, if any.
  virtual std::optional<std::string> multiEffectInstanceName(std::int32_t lane, const std::string& effectId) = 0;

  // True when the batch, asynchronous and queued operations really run asynchronously.
  virtual bool hasAsyncProcessing();
  virtual void setBackgroundBypassProcessing(bool enabled);
  // The jobs' results into `results`, in job order; `results` is emptied first and keeps its room,
  // so that a render thread that reuses it frees nothing.
  virtual void processAudioBatch(std::vector<LaneJob>& jobs, std::vector<LaneResult>& results);
  virtual std::int32_t processAudioAsync(const LaneJob& job);
  virtual LaneResult waitProcessAudio(std::int32_t ticket);
  virtual std::int32_t processAudioBatchAsync(std::vector<LaneJob>& jobs);
  // The waits for batches answer into the caller's lists as processAudioBatch does: emptied first,
  // their room kept.
  virtual void waitProcessAudioBatch(std::int32_t ticket, std::vector<LaneResult>& results);
  // Batches run in submission order; lane >= 0 asks for that lane's latency set-up with the
  // batch (-1: none).
  virtual std::int32_t queueProcessAudioBatch(std::vector<LaneJob>& jobs, std::int32_t lane);
  virtual void waitQueuedProcessAudioBatch(std::int32_t ticket, QueuedBatchResult& result);
  // Whether the split family (initializeMixer to waitProcessAudioLatency) exists.
  virtual bool hasSplitInitialize();
  virtual std::int32_t initializeMixer(std::int32_t lane);
  virtual std::int32_t initializeMasterLatency(std::int32_t lane);
  virtual std::int32_t processAudioAsyncInitializeNext(const LaneJob& job);
  virtual LatencyResult waitProcessAudioLatency(std::int32_t ticket);
  // Whether the mixer variant of the queue exists.
  virtual bool hasQueuedMixer();
  virtual std::int32_t queueProcessAudioBatchMixer(std::vector<LaneJob>& jobs, std::int32_t lane);
  virtual void waitQueuedProcessAudioBatchMixer(std::int32_t ticket, QueuedBatchResult& result);
  // True when the values differ from those last sent for the instance.
  virtual bool multiEffectParametersChanged(std::int32_t lane, const std::string& instance,
                                            const std::vector<MultiEffectParameter>& parameters);
  // The two questions the render path asks every block, answered into the caller's kept buffers: a
  // host that overrides them can answer without allocating or freeing (by pushing into the kept
  // cells, assigning into the string). The defaults ask getMultiEffectInstances and
  // multiEffectInstanceName.
  virtual void multiEffectInstancesInto(std::int32_t lane, MultiEffectInstances& instances);
  // False (and `instance` left as it was) when the effect id maps to no instance.
  virtual bool multiEffectInstanceNameInto(std::int32_t lane, const std::string& effectId, std::string& instance);

 protected:
  // The queued defaults apply the jobs' held-back changes before their batch.
  void setJobParameters(const std::vector<LaneJob>& jobs);
  // The defaults' bookkeeping: the last ticket handed out, and what default submissions left
  // for their waits.
  std::int32_t ticketCounter = 0;
  std::unordered_map<std::int32_t, std::vector<LaneResult>> results;
  std::unordered_map<std::int32_t, LatencyInfo> latencies;
};

}  // namespace tessaro::audio_engine::synth
