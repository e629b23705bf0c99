#pragma once
// The engine's effects host over the effects library's C entry table: lane blocks processed one at a
// time, in library batches, or as asynchronous jobs and queued batches with the library's tickets;
// parameters, plug-ins of other makers, multi-effects, the out-of-process plug-in host and its
// events. Every call tests first that the table has its entry (fxrack_library.h); an operation the
// library cannot do is refused with a fixed text instead of calling past the table.
//
// One thread makes every processing, parameter and ticket call (the render thread of a play, or the
// render work of an export); one thread makes every plug-in, multi-effect and snapshot change (the
// engine's message thread). The render thread reads what is loaded through the current id snapshot,
// a word exchanged without a lock; with pinning on, no snapshot from the one it adopted on is freed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effects/capi/tso_ie_full_abi.h"
#include "engine/core/memory/memory_account.h"
#include "engine/effects/loaded_table.h"
#include "engine/effects/plugin_description.h"
#include "engine/effects/plugin_host_status.h"
#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/effects/ticket_slots.h"

namespace tessaro::audio_engine::effects {

class FxrackHost final : public synth::IEffectsHost {
 public:
  // A parameter list turned into the library's records once, so that automation can be applied on
  // the render thread without building records there. The records point into `changes`.
  struct PreparedParameters {
    std::vector<synth::ParameterChange> changes;
    std::vector<TsoIeFullParameterChange> records;
  };

  // What is loaded on which lane: lane -> key -> id (a multi-effect's name -> its instance id, a
  // plug-in's project id -> the library's id), and per lane the revision of its last multi-effect
  // load or removal (0 when none). Controls address a multi-effect by its project id, loads by its
  // name: multiEffectNames maps the one to the other.
  struct IdSnapshot {
    std::uint64_t version = 0;
    std::map<std::int32_t, std::map<std::string, std::string>> ids;
    std::map<std::int32_t, std::uint64_t> revisions;
    std::map<std::string, std::string> multiEffectNames;
  };

  struct PluginCrash {
    std::uint64_t crashCount = 0;
    std::string lastCrashedPlugin;
  };

  using ParameterChangedListener = std::function<void(std::int32_t lane, const std::string& pluginId,
                                                      const std::string& parameterName,
                                                      const std::string& parameterId, float value)>;
  using HostEventListener = std::function<void(const std::string& event)>;
  using LoadCompletion = std::function<void(const std::string& result)>;

  // Loads the library, opens its log once per process (only for a non-empty log path) and makes a
  // library engine; none, with the reason in error, when any step fails.
  static std::unique_ptr<FxrackHost> create(const std::string& libraryPath, std::string* error,
                                            const std::string& logPath);
  // Destroys the library's engine first (which joins its job threads), then drops the pending
  // plug-in loads without calling them.
  ~FxrackHost() override;
  FxrackHost(const FxrackHost&) = delete;
  FxrackHost& operator=(const FxrackHost&) = delete;

  // synth::IEffectsHost
  bool canInitializeProcessAudio() override { return true; }
  bool canResetProcessing() override { return true; }
  synth::LatencyInfo initializeProcessAudio(std::int32_t masterLane) override;
  void resetProcessing(std::int32_t lane) override;
  // Makes the library's instances of the lanes a render will process, before it: the library
  // otherwise makes a lane's instance at its first use, on the render thread.
  void prepareLanes(const std::vector<std::int32_t>& lanes);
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
  bool hasAsyncProcessing() override;
  void setBackgroundBypassProcessing(bool enabled) override;
  void processAudioBatch(std::vector<synth::LaneJob>& jobs, std::vector<synth::LaneResult>& results) override;
  std::int32_t processAudioAsync(const synth::LaneJob& job) override;
  synth::LaneResult waitProcessAudio(std::int32_t ticket) override;
  std::int32_t processAudioBatchAsync(std::vector<synth::LaneJob>& jobs) override;
  void waitProcessAudioBatch(std::int32_t ticket, std::vector<synth::LaneResult>& results) override;
  std::int32_t queueProcessAudioBatch(std::vector<synth::LaneJob>& jobs, std::int32_t masterLane) override;
  void waitQueuedProcessAudioBatch(std::int32_t ticket, synth::QueuedBatchResult& result) override;
  bool hasSplitInitialize() override;
  std::int32_t initializeMixer(std::int32_t lane) override;
  std::int32_t initializeMasterLatency(std::int32_t lane) override;
  std::int32_t processAudioAsyncInitializeNext(const synth::LaneJob& job) override;
  synth::LatencyResult waitProcessAudioLatency(std::int32_t ticket) override;
  bool hasQueuedMixer() override;
  std::int32_t queueProcessAudioBatchMixer(std::vector<synth::LaneJob>& jobs, std::int32_t mixerLane) override;
  void waitQueuedProcessAudioBatchMixer(std::int32_t ticket, synth::QueuedBatchResult& result) override;
  bool multiEffectParametersChanged(std::int32_t lane, const std::string& instance,
                                    const std::vector<synth::MultiEffectParameter>& parameters) override;
  // The render path's forms: answered into the caller's kept cells and string, through a kept id
  // buffer with room for as many ids as the cells.
  void multiEffectInstancesInto(std::int32_t lane, synth::MultiEffectInstances& instances) override;
  bool multiEffectInstanceNameInto(std::int32_t lane, const std::string& key, std::string& instance) override;

  // Processing helpers of the engine.
  void pumpEvents();
  void handleEvents();
  bool hasBackgroundBypassProcessing() const;
  bool setOfflineRender(bool on);
  static PreparedParameters prepareParameters(std::vector<synth::ParameterChange> changes);
  void setParametersPrepared(std::int32_t lane, const PreparedParameters& prepared);
  // The lane gate, for the render thread. A reset waits until the lanes entered here are left, so
  // that the lanes it removes (with their effects and plug-ins) go on the reset's thread, never
  // with the last exit; while it waits or runs, entries are refused.
  bool enterLane(std::int32_t lane);
  void exitLane(std::int32_t lane);
  bool resetWaitsForLanes() const { return resetPending_.load(); }

  // Plug-ins of other makers (live hosting, "M5e").
  bool hasLiveHosting() const;
  std::string loadPlugin(std::int32_t lane, const PluginDescription& description, const std::string& pluginId);
  std::uint32_t loadPluginAsync(std::int32_t lane, const PluginDescription& description, const std::string& pluginId,
                                LoadCompletion completion);
  bool removePlugin(std::int32_t lane, const std::string& pluginId);
  bool setPluginGuiVisibility(std::int32_t lane, const std::string& pluginId, bool visible);
  std::int32_t togglePluginGuiVisibility(std::int32_t lane, const std::string& pluginId);
  std::int32_t getPluginGuiVisibility(std::int32_t lane, const std::string& pluginId);
  void hideAllPluginGuis();
  void restorePluginGuiVisibility(std::int32_t lane);
  std::optional<std::string> getPluginState(std::int32_t lane, const std::string& pluginId);
  bool setPluginState(std::int32_t lane, const std::string& pluginId, const std::string& state);
  std::optional<std::string> openLoopcloud();
  void setLoopcloudVolume(float volume);
  void bringPluginEditorsToFront();
  void setPluginEditorsHidden(bool hidden);
  void setPluginHostWorkgroup(std::uint64_t workgroup);

  // Multi-effects.
  void setMultiEffectCore(const std::string& path);
  std::string loadMultiEffectLive(std::int32_t lane, const std::string& key, const void* data, std::int32_t size);
  std::string loadMultiEffect(std::int32_t lane, const std::string& key, const void* data, std::int32_t size);
  void removeMultiEffectLive(std::int32_t lane, const std::string& key);
  void removeMultiEffect(std::int32_t lane, const std::string& key);
  // The project's multi-effect ids -> their names, so that a control's effect id finds the instance
  // loaded under the name.
  void setMultiEffectNames(std::map<std::string, std::string> names);

  // Ids and bookkeeping.
  void setPluginLoaded(std::int32_t lane, const std::string& pluginId, const std::string& loadedId);
  void reset();
  // The render thread, at the start of each of its turns: the current snapshot is the one it reads.
  void adoptCurrentSnapshot();
  void setSnapshotPinning(bool on);
  const IdSnapshot* currentSnapshot() const { return current_.load(std::memory_order_acquire); }
  // The thread that changes the snapshots: how many are published and not freed yet.
  std::size_t keptSnapshots() const { return snapshots_.size(); }
  std::size_t pendingLoadCount() const { return pendingLoads_.size(); }

  // The out-of-process plug-in host.
  // Does not log a failed start: the first plug-in load after it says so (no plug-in, no line).
  std::string startPluginHost();
  bool restartPluginHost();
  PluginHostStatus pluginHostStatus();
  PluginCrash lastPluginCrash() const;
  bool pluginHostDown() const { return pluginHostDown_.load(std::memory_order_relaxed); }

  void setParameterChangedListener(ParameterChangedListener listener) { parameterChangedListener_ = std::move(listener); }
  void setHostEventListener(HostEventListener listener) { hostEventListener_ = std::move(listener); }

  const LoadedTable& table() const { return table_; }
  std::int32_t maxFrames() const { return maxFrames_; }

 private:
  struct MemoEntry {
    std::uint64_t laneRevision = 0;
    std::vector<synth::MultiEffectParameter> parameters;
  };
  // A load's context for the library is its token, never a pointer: a completion that arrives
  // after its entry was dropped finds nothing.
  struct PendingLoad {
    std::uint64_t token = 0;
    LoadCompletion completion;
  };
  // What the host knows of a library ticket: the job count of a batch ticket (until its wait), the
  // lanes of its jobs (until a wait succeeds) and the mixer lane a queued mixer batch initialises.
  struct TicketBook {
    TicketBook() { lanes.reserve(kBatchRoom); }
    bool counted = false;
    std::uint64_t jobCount = 0;
    bool inFlight = false;
    std::vector<std::int32_t> lanes;
    bool initializesMixer = false;
    std::int32_t mixerLane = 0;
    bool held() const { return counted || inFlight || initializesMixer; }
  };

  FxrackHost(LoadedTable table, TsoIeFullEngine* engine);

  void checkLane(std::int32_t lane, const char* name) const;
  void checkIdle(const char* name) const;
  void checkFrames(const std::vector<synth::LaneJob>& jobs) const;
  // The library's records of the jobs into `records` (emptied first; its room is kept).
  void libraryJobsInto(const std::vector<synth::LaneJob>& jobs, std::vector<TsoIeFullLaneJob>& records) const;
  // Starts one job through the slot's entry; on a ticket (0 when refused) its lane is in flight.
  std::int32_t startJob(int slot, const synth::LaneJob& job);
  // Queues the batch through the slot's entry; on a ticket (0 when refused) its jobs are counted as in flight.
  std::int32_t queueBatch(int slot, const std::vector<synth::LaneJob>& jobs, std::int32_t lane);
  // Books a library ticket: its jobs' lanes in flight and, for a batch, its job count.
  void bookTicket(std::int32_t ticket, const synth::LaneJob* jobs, std::size_t count, bool batch);
  // Takes a batch ticket's job count out (false when the host does not know it), leaving the
  // batch's results zeroed in batchResults_.
  bool takeJobCount(std::int32_t ticket);
  // A successful wait: the ticket is no longer in flight.
  void endTicket(std::int32_t ticket);
  void releaseWhenDone(TicketBook& book, std::int32_t ticket);
  void requireLiveHosting(const char* name) const;
  void changeSnapshot(const std::function<void(IdSnapshot&)>& change);
  void prune();
  std::uint64_t laneRevision(std::int32_t lane) const;
  std::int32_t refusedEntries(std::int32_t lane) const;
  void sayPluginHostDown();
  // Takes every pending load out of the host and forgets their tokens; the caller decides whether
  // the completions hear of it.
  std::list<std::unique_ptr<PendingLoad>> takePendingLoads();

  static void onParameterChanged(void* context, std::int32_t lane, const char* pluginId, const char* parameterName,
                                 const char* parameterId, float value);
  static void onHostEvent(void* context, const char* text);
  static void onLoadCompleted(void* context, std::uint32_t ticket, const char* result);

  LoadedTable table_;
  std::string multiEffectCorePath_;
  TsoIeFullEngine* engine_ = nullptr;
  core::memory::Account libraryAccount_;
  std::map<std::string, core::memory::Account> instanceAccounts_;
  std::atomic<const IdSnapshot*> current_{nullptr};
  std::list<std::unique_ptr<IdSnapshot>> snapshots_;
  std::atomic<std::uint64_t> pinnedVersion_{0};
  bool pinEnabled_ = false;
  std::uint64_t revisionCounter_ = 0;
  std::map<std::int32_t, std::map<std::string, MemoEntry>> multiEffectParameterMemo_;
  std::int32_t maxFrames_ = TSO_IE_FULL_BLOCK_FRAMES;
  std::vector<float> processLeft_, processRight_, loopcloudLeft_, loopcloudRight_;
  std::vector<char> instanceCells_;
  // What the render thread hands the library on every block, in lists that keep their room.
  std::vector<const char*> multiEffectNames_;
  std::vector<double> multiEffectValues_;
  std::vector<TsoIeFullParameterChange> parameterRecords_;
  static constexpr std::size_t kBatchRoom = 64;
  // Tickets in flight at once: the library keeps one job, one batch and two queued batches; a
  // refused wait leaves its lanes in flight for good.
  static constexpr std::size_t kTicketRoom = 8;
  std::vector<TsoIeFullLaneJob> batchRecords_;
  std::vector<TsoIeFullProcessAudioResult> batchResults_;
  // A queued batch's changes, for all its jobs, and where each job's begin.
  std::vector<TsoIeFullParameterChange> queuedChanges_;
  std::vector<std::size_t> firstQueuedChanges_;
  synth::TicketSlots<TicketBook> tickets_;
  ParameterChangedListener parameterChangedListener_;
  HostEventListener hostEventListener_;
  bool pluginHostStarted_ = false;
  bool lastStartFailed_ = false;
  std::string startFailure_;
  bool startFailureSaid_ = false;
  mutable std::mutex crashMutex_;
  PluginCrash crash_;
  std::atomic<bool> pluginHostDown_{false};
  std::list<std::unique_ptr<PendingLoad>> pendingLoads_;
  // Lanes entered and not left yet, and a reset that waits for them or runs.
  std::atomic<std::int32_t> laneHolds_{0};
  std::atomic<bool> resetPending_{false};
};

}  // namespace tessaro::audio_engine::effects
