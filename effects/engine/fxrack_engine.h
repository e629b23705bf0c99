#pragma once
// The multi-lane effects engine: the lanes (one Fxrack per lane index), the latency compensation
// that aligns them, the Loopcloud plug-in and the link to the out-of-process plug-in host. A new
// engine holds no lane, no plug-in and no host and has started nothing; lanes come into being when
// they are first named.
#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/engine/fxrack.h"
#include "effects/lanes/latency/latency_compensator.h"
#include "effects/lanes/plugins/plugin.h"
#include "effects/pluginhost/client/plugin_host.h"
#include "effects/pluginhost/client/plugin_scan_in_helper.h"

class FxrackEngine {
 public:
  FxrackEngine();
  ~FxrackEngine();
  FxrackEngine(const FxrackEngine&) = delete;
  FxrackEngine& operator=(const FxrackEngine&) = delete;

  using ParameterChangedCallback = std::function<void(std::size_t, const juce::Uuid&, const Parameter&)>;
  using HostEventCallback = std::function<void(const tessaro::PluginHostEvent&)>;

  struct PluginHostSettings {
    juce::String helperPath;
    juce::StringArray helperArguments;
    tessaro::PluginHost::Config config;
  };

  struct ParameterChange {
    juce::String parameterId;
    float value = 0.0f;
    juce::Uuid pluginId = juce::Uuid::null();
  };

  static constexpr int kScanHelperTimeoutMs = 60000;

  static constexpr std::chrono::nanoseconds kLaneDrainWait{2'000'000'000};

  // The lane, made on first use. Callers keep the pointer for the length of their call, so that a
  // reset meanwhile cannot destroy a lane still in use.
  std::shared_ptr<Fxrack> getOrCreateFxrackInstance(std::size_t lane);
  // One block of one lane inside its gate, then its latency compensation; four zeros when a
  // structural change holds the lane.
  ProcessAudioResult processAudio(std::size_t lane, juce::AudioBuffer<float>& buffer, const AudioPlayhead& playhead);
  void setOfflineRender(bool enabled) noexcept { offlineRender = enabled; }
  // Before a block: compensates every lane but the master lane; (largest latency, master latency).
  std::pair<int, int> initializeProcessAudio(int masterLane);
  // The same for the mixer path; the callback runs once when a lane has no delay line yet.
  std::pair<int, int> initializeMixer(int masterLane, const std::function<void()>& callback);
  // 0 for a lane that does not exist; creates nothing.
  int getLatency(int lane);
  // Removes every lane and the Loopcloud plug-in and empties the compensator; the Loopcloud output
  // gain goes to 1 over 44 samples (1 ms). Each lane is drained first, for at most the wait.
  void reset();
  void reset(std::chrono::nanoseconds drainWait);
  void resetProcessing(std::size_t lane);
  // The gate shares the ownership of its lane: a holder keeps the lane alive across a reset.
  std::shared_ptr<LaneGate> findLaneGate(std::size_t lane);
  // Makes the lanes and sizes the per-block collections so that set-ups allocate nothing.
  void prepareLanes(const std::vector<std::size_t>& laneIndices);
  ParameterLayout* getPluginParameterLayout(std::size_t lane, const juce::Uuid& pluginId);
  void setPluginHostWorkgroup();
  void setParameterChangedCallback(ParameterChangedCallback callback) { parameterChangedCallback = std::move(callback); }

  // The description to load: from the plug-in list, else from the saved description, completed by
  // a scan of its file when it has no unique id. Success carries only the description.
  LoadPluginResult findPluginToLoad(const juce::PluginDescription& description, const juce::String& savedDescription,
                                    const juce::String& laneLabel);
  LoadPluginResult loadPlugin(std::size_t lane, const juce::PluginDescription& description,
                              std::optional<juce::Uuid> id);
  std::optional<LoadPluginResult> loadPluginAsync(std::size_t lane, const juce::PluginDescription& description,
                                                  std::optional<juce::Uuid> id,
                                                  std::function<void(LoadPluginResult)> onLoaded);
  PluginResult removePlugin(std::size_t lane, const juce::Uuid& pluginId);
  PluginResult setPluginState(std::size_t lane, const juce::Uuid& pluginId, const juce::MemoryBlock& state);
  GetPluginStateResult getPluginState(std::size_t lane, const juce::Uuid& pluginId);
  PluginResult enablePluginProcessing(std::size_t lane, const juce::Uuid& pluginId, bool enable);
  // The batch inside the lane's gate; dropped whole while a structural change holds the lane.
  void setParameter(std::size_t lane, std::span<const ParameterChange> changes);
  juce::String getParameterValueAsText(std::size_t lane, const juce::Uuid& pluginId, const juce::String& parameterId);
  float getParameterValue(std::size_t lane, const juce::Uuid& pluginId, const juce::String& parameterId);
  ParameterLayout* getParameterLayout(std::size_t lane, Fxrack::ProcessingType type);
  // Showing, toggling or restoring one lane's editors closes those of every other lane.
  PluginResult setPluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId, PluginVisibility visibility);
  PluginVisibilityResult getPluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId);
  PluginVisibilityResult togglePluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId);
  void hideAllPluginGuis();
  void restorePluginGuiVisibility(std::size_t lane);
  void bringPluginEditorsToFront();
  void setPluginEditorsHidden(bool hidden);
  std::map<juce::Uuid, double> getProcessingPerformancePerPlugin(std::size_t lane);
  float getProcessingPerformance();
  // Empty when the host runs (now or before); otherwise the start's error text.
  juce::String startPluginHost(const PluginHostSettings& settings);
  std::shared_ptr<tessaro::PluginHost> getPluginHost() const { return pluginHost; }
  const tessaro::PluginScanInHelper* getPluginScanHelper() const { return scanHelper ? &*scanHelper : nullptr; }
  // Safe while host events are being delivered: each event calls the callback current when it
  // arrived, which stays alive for that call.
  void setPluginHostEventCallback(HostEventCallback callback) {
    hostEventCallbackSlot->current.store(std::make_shared<const HostEventCallback>(std::move(callback)));
  }

  // The Loopcloud plug-in, found by name (listing the VST3 folders when it is not in the list),
  // loaded into this process, switched on and shown in its editor on every open.
  LoadPluginResult openLoopcloud();
  // A factor, taking effect at once.
  void setLoopcloudVolume(float gain) noexcept { loopcloudOutputGain.setCurrentAndTargetValue(gain); }
  // The plug-in, then the output gain; the block passes untouched while the slot is being changed.
  void processLoopcloudAudio(juce::AudioBuffer<float>& buffer, const AudioPlayhead& playhead);

  // Instance changes wait for the lane's running block (structural change); value changes and the
  // listing enter like a block and give up at once during a structural change.
  // A refused preset leaves no instance; its reason goes to `rejection` when one is given.
  std::optional<juce::Uuid> loadMultiEffect(std::size_t lane, const juce::MemoryBlock& presetData,
                                            const std::optional<juce::Uuid>& requestedId,
                                            juce::String* rejection = nullptr);
  bool removeMultiEffect(std::size_t lane, const juce::Uuid& instanceId);
  bool setMultiEffectPreset(std::size_t lane, const juce::Uuid& instanceId, const juce::MemoryBlock& presetData);
  bool setMultiEffectParameters(std::size_t lane, const juce::Uuid& instanceId, const MultiEffects::Parameters& parameters);
  bool setMultiEffectSkipBypassed(std::size_t lane, const juce::Uuid& instanceId, bool skip);
  std::vector<juce::Uuid> getMultiEffectInstances(std::size_t lane);
  // Hands the lane's instance ids, in id order, to visit(id) without allocating (the render thread
  // asks on every block); their count, 0 while the lane's structure changes.
  template <typename Visit>
  std::size_t visitMultiEffectInstances(std::size_t lane, Visit&& visit) {
    const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
    const LaneGate::ProcessingScope scope(instance->getLaneGate());
    if (!scope) return 0;
    return instance->getMultiEffects().visitInstanceIds(visit);
  }
  // How long structural multi-effect changes wait for a running block (2 s).
  void setStructuralChangeWait(std::chrono::nanoseconds wait) noexcept { structuralChangeWait = wait; }

  std::size_t getLaneCount() const;
  int getTotalLatency() const noexcept { return latencyCompensator.getTotalLatency(); }
  bool hasPluginHost() const noexcept { return pluginHost != nullptr; }
  bool isOfflineRender() const noexcept { return offlineRender; }
  bool hasMultiEffects() const noexcept { return multiEffects; }
  Plugin& getLoopcloudPlugin() noexcept { return loopcloud; }
  const juce::SmoothedValue<float>& getLoopcloudOutputGain() const noexcept { return loopcloudOutputGain; }

 private:
  // Both under lanesLock: the collection in any mode, the room exclusively.
  void collectLatencies(int masterLane, LatencyCompensator::LaneLatencies& into, int* masterLatency);
  void reserveLatencyRoom();
  // Closes the editors of every lane but the target (none: all) and notes rapid changes.
  void closeOtherEditors(std::optional<std::size_t> target);

  bool multiEffects = true;
  std::atomic<bool> offlineRender{false};
  mutable std::shared_mutex lanesLock;
  // Shared so that a call still inside a lane keeps it alive while the lane is removed.
  std::map<std::size_t, std::shared_ptr<Fxrack>> lanes;
  LatencyCompensator latencyCompensator;
  LatencyCompensator::LaneLatencies processAudioLatencies;
  LatencyCompensator::LaneLatencies mixerLatencies;
  Plugin loopcloud{juce::String()};
  juce::SmoothedValue<float> loopcloudOutputGain{0.0f};
  std::int64_t lastVisibilityChange = 0;
  ParameterChangedCallback parameterChangedCallback;
  std::shared_ptr<tessaro::PluginHost> pluginHost;
  // Shared with the host's event callback, which reads the current callback from it on the host's
  // threads.
  struct HostEventCallbackSlot {
    std::atomic<std::shared_ptr<const HostEventCallback>> current;
  };
  std::shared_ptr<HostEventCallbackSlot> hostEventCallbackSlot = std::make_shared<HostEventCallbackSlot>();
  std::chrono::nanoseconds structuralChangeWait = LaneGate::kStructuralWait;
  bool editorsHidden = false;
  std::uint64_t workgroup = 0;
  bool explicitWorkgroup = false;
  int workgroupListenerId = 0;
  std::optional<tessaro::PluginScanInHelper> scanHelper;
};
