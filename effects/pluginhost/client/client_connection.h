#pragma once
// The engine-side end of one effects lane whose plug-ins run in the plug-in host process. It is the
// lane's plug-in group (requests on the lane's route, blocks through the lane's slot of the shared
// audio region) and the lane that the supervisor drives when the host starts, fails, restarts, is
// bypassed or recycled. What the engine loaded is kept in records, so that a restarted host gets
// every plug-in back with its state, and so that the lane answers from them while no host runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "effects/foundation/process/wake_event_pair.h"
#include "effects/lanes/plugins/i_plugin_group.h"
#include "effects/lanes/threads/lane_gate.h"
#include "effects/pluginhost/client/lane_messenger.h"
#include "effects/pluginhost/client/plugin_host.h"
#include "effects/pluginhost/client/rate_limited_logger.h"
#include "effects/pluginhost/lane_ring.h"

class ClientConnection : public IPluginGroup, public tessaro::PluginHost::Lane {
 public:
  enum LaneState : std::int32_t { Ready = 0, WaitingForHost = 1, Restoring = 2, Bypassed = 3 };

  // Editor visibility as the records keep it.
  static constexpr int kEditorClosed = 0;
  static constexpr int kEditorShown = 1;
  static constexpr int kEditorHidden = 2;

  struct PluginRecord {
    juce::Uuid pluginId;
    juce::PluginDescription description;
    std::optional<ParameterLayout> parameterLayout;
    juce::MemoryBlock state;
    bool hasState = false;
    bool processingEnabled = false;
    int editorVisibility = kEditorHidden;
    std::optional<juce::Point<int>> editorPosition;
    bool notRestored = false;
  };

  // A plug-in living in the host for this lane, with the cache of its parameter values: values set
  // by the engine stay pending (bit sets changed only atomically) until the real-time path pushes
  // them into the lane's event ring.
  class RemotePlugin {
   public:
    RemotePlugin(const juce::Uuid& pluginId, juce::String name, int generation, int pluginSlot,
                 const std::optional<ParameterLayout>& layout);

    std::optional<int> indexOf(const juce::String& key) const;
    bool setFromEngine(const juce::String& key, float value);
    void setFromHost(const juce::String& key, float value);
    std::optional<float> cachedValue(const juce::String& key) const;
    void markAllPending();
    void forgetValues();

    const juce::Uuid pluginId;
    const juce::String name;
    int generation;
    int pluginSlot;
    const std::size_t parameterCount;
    std::map<juce::String, int> parameterIndex;
    std::vector<float> values;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pendingBits;
    std::unique_ptr<std::atomic<std::uint64_t>[]> knownBits;
    const std::size_t wordCount;
    std::atomic<bool> dirty{false};
  };

  ClientConnection(std::shared_ptr<tessaro::PluginHost> host, juce::String laneId);
  ~ClientConnection() override;

  // Plug-in operations.
  void setParameter(const juce::Uuid& pluginId, const juce::String& parameterId, float value) override;
  juce::String getParameterValueAsText(const juce::Uuid& pluginId, const juce::String& parameterId) override;
  float getParameterValue(const juce::Uuid& pluginId, const juce::String& parameterId) override;
  LoadPluginResult loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) override;
  PluginResult removePlugin(const juce::Uuid& pluginId) override;
  PluginResult setPluginGuiVisibility(const juce::Uuid& pluginId, PluginVisibility visibility) override;
  PluginVisibilityResult getPluginGuiVisibility(const juce::Uuid& pluginId) override;
  PluginVisibilityResult togglePluginGuiVisibility(const juce::Uuid& pluginId) override;
  void restorePluginGuiVisibility() override;
  PluginResult enablePluginProcessing(const juce::Uuid& pluginId, bool enabled) override;
  GetPluginStateResult getPluginState(const juce::Uuid& pluginId) override;
  PluginResult setPluginState(const juce::Uuid& pluginId, const juce::MemoryBlock& state) override;
  std::map<juce::Uuid, double> getProcessingPerformancePerPlugin() override;
  std::optional<LoadPluginResult> loadPluginAsync(const juce::PluginDescription& description,
                                                  std::optional<juce::Uuid> id,
                                                  std::function<void(LoadPluginResult)> completion) override;

  // Real-time operations.
  void resetProcessing() override;
  int getLatency() override;
  void process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay) override;
  void setOfflineRender(bool offline) override;

  // The supervisor's lane operations.
  void receiveFrame(const juce::MemoryBlock& payload) override;
  void hostLost() override;
  bool restore(tessaro::PluginHost::RestoreReport& report) override;
  void bypass() override;
  std::int32_t slotIndex() const override;
  tessaro::PluginHost::Culprit culprit(const tessaro::LaneSlot* slot, std::uint32_t activeRequestToken) override;
  std::uint32_t pendingReplyCount() const override { return messenger.pendingReplyCount(); }
  tessaro::PluginHost::LaneActivity activity() override;
  bool captureStates() override;
  void tick() override;

  LaneState getLaneState();
  // True when the lane is Ready at the end of the wait; Restoring always keeps waiting,
  // WaitingForHost only when waitWhileStarting.
  bool waitForLane(int timeoutMs, bool waitWhileStarting);
  bool isAttached() const noexcept { return attached.load(); }
  // Attaches the lane to a free slot of the shared region; empty on success, else the reason.
  juce::String attachRing();
  std::vector<PluginRecord> snapshotRecords();
  bool hasRecord(const juce::Uuid& pluginId);
  // Moves pending parameter values into the event ring; the count pushed.
  int pushPendingParameters();
  // Pushes everything pending and waits until the host applied it, at most 150 ms.
  void drainParameters();
  bool processedRecently() const noexcept;
  // For tests: how long an offline block waits for a host that makes no progress.
  void setOfflineStallTimeout(int milliseconds);

 private:
  struct PendingRequest {
    std::uint32_t requestToken = 0;
    juce::String pluginName;
  };
  struct QueuedLoad {
    juce::PluginDescription description;
    std::optional<juce::Uuid> pluginId;
    std::function<void(LoadPluginResult)> callback;
  };
  struct RingAttachment {
    std::int32_t slotIndex = -1;
    tessaro::LaneSlot* slotAddress = nullptr;
    tessaro::WakeEventPair events;
    std::unique_ptr<LaneRing> ring;
  };

  void setLaneState(LaneState next);
  void sendInit();
  void registerPendingRequest(Message& request, const juce::PluginDescription& description);
  void forgetPendingRequest(const juce::Uuid& messageUuid);
  std::optional<std::function<void(LoadPluginResult)>> takeAsyncCallback(const juce::Uuid& messageUuid);
  PluginRecord* findRecord(const juce::Uuid& pluginId);
  void rememberPlugin(const LoadPluginResult& result, const Message& reply);
  void storeState(const juce::Uuid& pluginId, const juce::MemoryBlock& state);
  void trackLoadedPlugin(const Message& reply, const LoadPluginResult& result);
  void applyLatency(const Message& reply);
  void addPlugin(std::unique_ptr<RemotePlugin> plugin);
  void removePluginId(const juce::Uuid& pluginId);
  RemotePlugin* findRemotePlugin(const juce::Uuid& pluginId);
  void onAsyncResponse(const Message& reply);
  void onNotification(const Message& message);
  void onRequestAbandoned(const juce::Uuid& messageUuid);

  std::optional<GetPluginStateResult> requestState(const juce::Uuid& pluginId, int timeoutMs);
  std::optional<LoadPluginResult> sendAsyncLoad(QueuedLoad load);
  void flushQueuedLoads();
  PluginResult setProcessingWord(const juce::Uuid& pluginId, bool enabled);

  int tryPushPendingParameters();
  void flushPendingParameters();
  tessaro::TransportRecord makeTransportRecord(AudioPlayheadDelay& playheadDelay);
  void recordOutcome(const RingResult& result, bool offline);

  bool reattachRing(std::uint32_t newEpoch);
  // Gives the lane's region slot back once its last plug-in is gone; the attachment object stays
  // for the next attach, since the processing thread may still hold it.
  void detachRing();
  bool reloadPlugin(PluginRecord& record, tessaro::PluginHost::RestoreReport& report);

  std::shared_ptr<tessaro::PluginHost> host;
  const juce::String laneId;
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  LaneState laneState = WaitingForHost;
  // Whether laneState is Bypassed, for the processing thread, which takes no lock.
  std::atomic<bool> bypassed{false};
  std::vector<PluginRecord> records;
  std::map<juce::Uuid, PendingRequest> pendingRequests;
  std::vector<QueuedLoad> queuedLoads;
  std::mutex attachMutex;
  // Made by the first attach and kept until the lane goes; `attached` says whether it holds a slot.
  std::unique_ptr<RingAttachment> attachment;
  std::atomic<bool> attachmentMade{false};
  std::atomic<bool> attached{false};
  LaneGate ringGate;
  std::mutex pluginsMutex;
  LaneGate pluginsGate;
  std::vector<std::unique_ptr<RemotePlugin>> remotePlugins;
  std::map<juce::Uuid, std::function<void(LoadPluginResult)>> asyncCallbacks;
  std::atomic<bool> hasRemotePlugins{false};
  std::atomic<bool> parametersDirty{false};
  std::atomic<bool> drainLock{false};
  std::uint64_t blockCounter = 0;
  std::atomic<std::uint64_t> lastBlock{0};
  std::atomic<std::int64_t> lastProcessTime{0};
  bool wasProcessing = false;
  tessaro::RateLimitedLogger offlineLog{juce::RelativeTime::seconds(1)};
  std::atomic<bool> offlineRender{false};
  std::atomic<int> offlineStallTimeoutMs{LaneRing::kStallTimeoutMs};
  tessaro::LaneMessenger messenger;
  std::uint32_t route = 0;
};

// The result a load reply carries.
LoadPluginResult loadResultFromReply(const Message& reply);
// "The plugin host's audio path is unavailable: " + reason, logged at ERROR.
LoadPluginResult audioPathUnavailable(const juce::String& reason);
