#pragma once
// The engine side's owner of the plug-in host process. One instance serves a whole effects engine and
// is shared by every lane connection. It creates the shared audio region, starts the host program
// with the channel and the region on its command line, runs the control route (hello with its build
// check, pings, control messages), keeps the registry of lanes (routes) and region slots, watches the
// process from a supervisor thread and, when the host fails, records the failure for the recovery
// thread, which restarts the host and restores the lanes, or bypasses every hosted plug-in after
// repeated crashes. Host events go to one callback.
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/spawned_process.h"
#include "effects/pluginhost/build_identity.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/message_channel.h"
#include "effects/pluginhost/shared_region.h"

namespace tessaro {

struct PluginHostEvent {
  enum Type : std::int32_t { Crashed = 0, Reloading = 1, Recovered = 2, Bypassed = 3 };

  std::int32_t type = Crashed;
  juce::String pluginName;
  juce::String laneIndex;  // the lane's name; empty when the event concerns no lane
  juce::String pluginId;   // empty when the event concerns no plug-in
  juce::String reason;
  bool allPlugins = false;
  std::int32_t crashCount = 0;
  double durationMs = 0.0;  // with Recovered only
};

// "crashed", "reloading", "recovered" or "bypassed"; "crashed" for any other value.
juce::String pluginHostEventTypeName(std::int32_t type);

class PluginHost {
 public:
  struct Config {
    juce::String hostPath;
    juce::StringArray hostArguments;
    std::int32_t laneWatchdogMs = 2000;
    std::int32_t pingIntervalMs = 250;
    std::int32_t idleAnswerTimeoutMs = 5000;
    std::int32_t busyAnswerTimeoutMs = 60000;
    std::int32_t helloTimeoutMs = 10000;
    std::int32_t maxCrashes = 3;
    std::int32_t crashWindowMs = 60000;
    std::int32_t idleExitMs = 5000;
    std::int32_t recycleSettleMs = 1000;
    std::uint64_t recycleSlackBytes = 268435456;
    std::uint32_t maxLanes = 64;
    juce::String expectedBuildId = tessaro::buildIdentity();
  };

  enum HostState : std::int32_t { Stopped = 0, Running = 1, Recovering = 2, BypassedState = 3, Idle = 4 };
  enum RestartKind : std::int32_t { NoRestart = 0, CrashRestart = 1, RequestedRestart = 2, RecycleRestart = 3 };
  enum FailureKind : std::int32_t { Crash = 0, RestartRequested = 1, StartOnDemand = 2, Recycle = 3, IdleExit = 4 };
  enum CulpritKind : std::int32_t { NoCulprit = 0, ProcessedLast = 1, WasLoading = 2, WasProcessing = 3 };

  struct Culprit {
    std::int32_t kind = NoCulprit;
    juce::String pluginName;
  };

  struct Failure {
    juce::String reason;
    Culprit culprit;
    double at = 0.0;  // high-resolution ms
    std::int32_t kind = Crash;
  };

  struct RestoreReport {
    std::int32_t epoch = 0;
    std::vector<PluginHostEvent> events;
  };

  struct LaneActivity {
    bool hasPlugins = false;
    bool busy = false;
    bool offlineRender = false;
    bool editorShown = false;
    std::uint64_t lastBlock = 0;
  };

  struct LastRestart {
    std::int32_t kind = NoRestart;
    juce::String reason;
    std::int64_t unixMs = 0;
  };

  // How the supervisor drives a lane connection.
  class Lane {
   public:
    virtual ~Lane() = default;
    // A frame of the lane's route, on the channel's reader thread, under the lane registry's lock.
    virtual void receiveFrame(const juce::MemoryBlock& payload) = 0;
    // The host is gone or about to be replaced.
    virtual void hostLost() = 0;
    // Re-attach to a freshly started host under the report's epoch; false when it could not.
    virtual bool restore(RestoreReport& report) = 0;
    // The host is given up.
    virtual void bypass() = 0;
    // The lane's region slot, -1 without one.
    virtual std::int32_t slotIndex() const = 0;
    // Which of the lane's plug-ins was running or loading in the host.
    virtual Culprit culprit(const LaneSlot* slot, std::uint32_t activeRequestToken) = 0;
    // Requests that count as pending work.
    virtual std::uint32_t pendingReplyCount() const = 0;
    virtual LaneActivity activity() = 0;
    // Reads and keeps each plug-in's state for a reload; false when one could not be read.
    virtual bool captureStates() = 0;
    // Every supervisor round while the host runs.
    virtual void tick() {}
  };

  // Held by a lane while it loads a plug-in: a host stopped for idleness is started again.
  class PluginLoadScope {
   public:
    explicit PluginLoadScope(PluginHost& host);
    ~PluginLoadScope();
    PluginLoadScope(const PluginLoadScope&) = delete;
    PluginLoadScope& operator=(const PluginLoadScope&) = delete;

   private:
    PluginHost& host;
  };

  explicit PluginHost(Config config);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Creates the region, starts the host and the supervisor and recovery threads; false with the
  // error text when the host did not start.
  bool start(juce::String& error);
  // Called once, before start. Events are handed over synchronously on the thread that raises them.
  void setEventCallback(std::function<void(const PluginHostEvent&)> callback);

  // Lanes.
  std::uint32_t addLane(Lane& lane);
  void removeLane(std::uint32_t route, const std::function<void()>& finalStep = {});
  bool sendFrame(std::uint32_t route, const juce::MemoryBlock& payload, const std::vector<int>& handles = {});
  std::int32_t acquireLaneSlot();
  void releaseLaneSlot(std::int32_t slot, bool clean);
  LaneSlot* slotAddress(std::int32_t slot) const noexcept;
  std::uint32_t nextRequestToken() noexcept;
  void countOfflineDryBlock() noexcept { ++offlineDryBlocks; }
  void recordLiveBlockOutcome(std::int32_t outcome, double catchUpWaitMs) noexcept;
  void attributeLoadGrowth(const juce::Uuid& pluginId);
  void onPluginRemoved(const juce::Uuid& pluginId);
  const Config& getConfig() const noexcept { return config; }

  // Control.
  void requestRestart();
  void setPluginEditorsHidden(bool hidden);
  void bringPluginEditorsToFront();
  void notifyWorkgroupChanged();

  // Status.
  std::int32_t getState() const noexcept { return state.load(); }
  std::int32_t getEpoch() const noexcept { return epoch.load(); }
  std::int32_t getPid() const noexcept { return pid.load(); }
  std::int32_t getCrashCount() const noexcept { return crashCount.load(); }
  std::int32_t getWorkgroupRequestsServed() const noexcept { return workgroupRequestsServed.load(); }
  std::uint64_t getOfflineDryBlocks() const noexcept { return offlineDryBlocks.load(); }
  std::int32_t getWorkgroupJoins();
  struct LiveCounters {
    std::uint64_t lateBlocks = 0;
    std::uint64_t helperDryBlocks = 0;
    std::uint64_t noFreeCellBlocks = 0;
  };
  LiveCounters getLiveCounters() const noexcept;
  double getLongestCatchUpWaitMs() const noexcept { return longestCatchUpWaitMs.load(); }
  LastRestart getLastRestart();
  bool isRunning() const noexcept { return running.load(); }

  // "exited with code " c, or "was killed by signal " (c - 128) above 128.
  static juce::String exitText(int code);
  // ", name processed last", " while name was loading", " while name was processing", or nothing.
  static juce::String culpritText(const Culprit& culprit);
  // "stopped", "running", "recovering", "bypassed", "idle"; "stopped" for any other value.
  static juce::String stateName(std::int32_t value);
  // "none", "crash", "restart", "recycle"; "none" for any other value.
  static juce::String restartKindName(std::int32_t value);

 private:
  // Supervision.
  bool spawnHelper(juce::String& error);
  void onControlFrame(std::int32_t spawnGeneration, MessageChannel::Frame& frame);
  void onChannelClosed(std::int32_t spawnGeneration);
  void sendQuit();
  void sendControl(const juce::Identifier& type, const std::function<void(Message&)>& fill = {});
  std::shared_ptr<MessageChannel> currentChannel();
  void supervise();
  std::optional<juce::String> pingOnce(double now, std::uint32_t& pingCounter, double& nextPing);
  std::optional<juce::String> checkLaneWatchdog(double now);
  void failHelper(const juce::String& reason);
  Culprit findCulprit();
  std::vector<Lane*> laneList();

  // Recovery.
  void recoveryLoop();
  void recover(Failure failure);
  void recordRestart(const Failure& failure);
  std::pair<bool, std::int32_t> countCrash(const Failure& failure);
  void giveUp(const Failure& failure, std::int32_t crashes);
  bool restoreLanes(RestoreReport& report);
  bool prepareRecycle();
  void exitIdle();
  void checkIdleAndRecycle(double now);
  bool postRequest(std::int32_t kind, const juce::String& reason);
  void raise(const PluginHostEvent& event);
  void resetMemoryAccounting();
  void sampleMemory(bool loading);
  bool hostIsLarge();
  std::uint64_t currentMemoryBytes();

  const Config config;
  std::optional<SharedMemoryRegion> region;
  remote::Region regionView;
  std::atomic<std::int32_t> workgroupRequestsServed{0};

  std::mutex channelMutex;
  std::optional<SpawnedProcess> process;
  std::shared_ptr<MessageChannel> channel;
  std::atomic<bool> running{false};
  std::atomic<std::int32_t> pid{0};
  std::atomic<std::int32_t> generation{0};

  std::mutex helloMutex;
  std::condition_variable helloCondition;
  std::int32_t helloGeneration = 0;
  juce::String receivedBuildId;
  std::atomic<bool> channelClosed{false};
  std::atomic<double> lastAnswer{0.0};

  std::atomic<std::uint32_t> requestTokenCounter{1};
  std::atomic<std::int32_t> state{Stopped};
  std::atomic<std::int32_t> epoch{1};
  std::atomic<std::int32_t> crashCount{0};
  std::atomic<std::uint64_t> offlineDryBlocks{0};
  std::atomic<std::uint64_t> liveLateBlocks{0};
  std::atomic<std::uint64_t> liveHelperDryBlocks{0};
  std::atomic<std::uint64_t> liveNoFreeCellBlocks{0};
  std::atomic<double> longestCatchUpWaitMs{0.0};

  std::mutex statusMutex;
  LastRestart lastRestart;

  std::mutex loadScopeMutex;
  std::int32_t loadsInProgress = 0;

  std::atomic<bool> pluginRemoved{false};
  std::atomic<double> lastRemoval{0.0};
  std::atomic<double> recycleNotBefore{0.0};

  std::mutex memoryMutex;
  std::uint64_t baselineBytes = 0;
  std::uint64_t pendingBytes = 0;
  std::uint64_t lastSampleBytes = 0;
  std::map<juce::Uuid, std::uint64_t> growthByPlugin;
  std::optional<juce::Uuid> lastLoadedPlugin;

  std::function<void(const PluginHostEvent&)> eventCallback;

  std::mutex editorsMutex;
  bool editorsHidden = false;

  std::mutex lanesMutex;
  std::mutex lifecycleMutex;
  std::map<std::uint32_t, Lane*> lanes;
  std::uint32_t nextRoute = 1;

  std::mutex slotMutex;
  std::bitset<kMaxLaneSlots> slotInUse;
  std::bitset<kMaxLaneSlots> slotQuarantined;

  std::mutex supervisorMutex;
  std::condition_variable wakeCondition;
  std::optional<Failure> pendingFailure;
  std::deque<double> crashTimes;
  std::atomic<bool> stopping{false};

  std::thread supervisorThread;
  std::thread recoveryThread;

  // The supervisor thread's own.
  struct WatchdogRecord {
    std::uint32_t progress = 0;
    double since = 0.0;
  };
  std::map<std::int32_t, WatchdogRecord> watchdog;
  double idleSince = 0.0;
  std::uint64_t lastBlockSum = 0;
  double lastBlockChange = 0.0;
};

// The host program to start: the given path, else TSO_PLUGIN_HOST_PATH; none with the error text
// when neither names an executable file.
std::optional<juce::File> resolvePluginHostPath(const juce::String& given, juce::String& error);

}  // namespace tessaro
