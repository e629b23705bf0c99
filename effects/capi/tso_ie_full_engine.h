#pragma once
// The object behind the C table's engine handle: one effects engine and the caller's
// parameter-changed callback.
#include "effects/capi/tso_ie_full_abi.h"
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "effects/engine/fxrack_engine.h"
#include "effects/lanes/threads/job_thread.h"
#include "effects/lanes/threads/lane_thread_pool.h"

struct TsoIeFullEngine {
  // Where host events go; shared with every event still on its way to the message thread.
  struct PluginHostEventSink {
    std::atomic<TsoIeFullTextCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
  };

  struct LaneJob {
    std::size_t lane = 0;
    float* left = nullptr;
    float* right = nullptr;
    AudioPlayhead playhead;
    // The changes applied before the block, in the storage of the batch that holds the job.
    std::span<const FxrackEngine::ParameterChange> parameterChanges;
    ProcessAudioResult result;
  };

  struct AsyncJobs {
    std::vector<LaneJob> jobs;
    std::uint32_t ticket = 0;
    std::unique_ptr<JobThread> thread = std::make_unique<JobThread>();
    bool initializeNext = false;
    std::int32_t latency = 0;
  };

  // Made once and kept for the next batch when its wait took it out of the queue, with the room of
  // its lists, so that a render thread that queues a batch on every block frees nothing.
  struct QueuedBatch {
    QueuedBatch() {
      jobs.reserve(kBatchRoom);
      changes.reserve(kChangeRoom);
    }
    std::uint32_t ticket = 0;
    std::vector<LaneJob> jobs;
    // What the jobs' parameterChanges point into.
    std::vector<FxrackEngine::ParameterChange> changes;
    std::int32_t masterLane = -1;
    bool mixer = false;
    std::int32_t mixerLatency = 0;
    std::int32_t masterLatency = 0;
    bool started = false;
    bool prepared = false;
    bool done = false;
  };

  static constexpr std::size_t kMaxQueuedBatches = 2;
  // A batch names each lane once: room for every lane a desk has, and for their changes of a block.
  static constexpr std::size_t kBatchRoom = 64;
  static constexpr std::size_t kChangeRoom = 512;

  TsoIeFullEngine();
  // Runs every queued batch that has not started, then joins the queue and slot threads.
  ~TsoIeFullEngine();

  // False for a bad array: a negative count, a job without a lane or buffers, a lane twice. With
  // `changes`, the jobs' parameter changes are read into it and each job's point there; without,
  // the jobs carry none. Neither list gives back room it has.
  bool readJobs(const TsoIeFullLaneJob* jobs, std::int32_t count, std::vector<LaneJob>& into,
                std::vector<FxrackEngine::ParameterChange>* changes);
  // The table's changes into the entries of `into` from `from` on, which grows when it must and
  // never shrinks; the index past the last it filled. Changes without a key or with a plug-in id not
  // in the dashed lower-case form are skipped. Each key's text is made once (parameterTexts), so that
  // the changes a render thread sends on every block allocate and free nothing once warm.
  std::size_t readParameterChanges(const TsoIeFullParameterChange* changes, std::int32_t count,
                                   std::vector<FxrackEngine::ParameterChange>& into, std::size_t from);
  void runLaneJob(LaneJob& job);
  void runJobs(std::vector<LaneJob>& jobs);
  LaneThreadPool& getLanePool();
  std::uint32_t startAsync(AsyncJobs& slot);
  void queueLoop();
  // Waits, without collecting, until the job slot's job has finished.
  void waitForJobSlot() { jobSlot.thread->waitUntilDone(); }
  bool batchWorkInFlight();
  // A batch may not name the lane that the job slot is still processing.
  bool namesJobSlotLane(const std::vector<LaneJob>& jobs);
  // The job slot or the asynchronous batch still holds the lane: processing it now would run it on
  // two threads at once.
  bool laneHeldAsynchronously(std::size_t lane);

  FxrackEngine engine;
  // The gates of the outside holds (enterLane) not yet left, newest last. Each owns its lane, so a
  // reset meanwhile cannot destroy a lane a caller is inside, and the exit leaves the gate entered.
  struct LaneHold {
    std::size_t lane = 0;
    std::shared_ptr<LaneGate> gate;
  };
  std::mutex laneHoldsMutex;
  std::vector<LaneHold> laneHolds;
  TsoIeFullParameterChangedCallback parameterChangedCallback = nullptr;
  void* parameterChangedContext = nullptr;
  std::shared_ptr<PluginHostEventSink> hostEventSink = std::make_shared<PluginHostEventSink>();
  std::int32_t laneThreads = 0;
  std::unique_ptr<LaneThreadPool> lanePool;
  std::uint32_t loadTicket = 0;
  // Cleared when the handle goes: deferred load completions then report nothing.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  AsyncJobs jobSlot;
  AsyncJobs batchSlot;
  // The jobs of a synchronous batch and the changes of setParameters, which a render thread sends on
  // every block: kept for their room and texts.
  std::vector<LaneJob> batchJobs;
  std::vector<FxrackEngine::ParameterChange> parameterChanges;
  std::map<std::string, juce::String, std::less<>> parameterTexts;
  std::uint32_t nextTicket = 0;
  // Oldest first, never more than kMaxQueuedBatches; its room is made with the engine.
  std::vector<std::unique_ptr<QueuedBatch>> batchQueue;
  // Batches whose waits took them out of the queue, for the next ones (the caller's thread only).
  std::vector<std::unique_ptr<QueuedBatch>> spareBatches;
  std::mutex queueMutex;
  std::condition_variable queueWork;
  std::condition_variable queueProgress;
  std::thread queueThread;
  bool stopQueue = false;
  std::mutex processingMutex;
  std::int32_t jobSlotLane = -1;
  std::atomic<std::int32_t> queuedBatches{0};
};

namespace tessaro::capi {

TsoIeFullEngine* createEngine();
void destroyEngine(TsoIeFullEngine* engine);
void supplyParameterChangedCallback(TsoIeFullEngine* engine, TsoIeFullParameterChangedCallback callback,
                                    void* context);
void reset(TsoIeFullEngine* engine);
void resetProcessing(TsoIeFullEngine* engine, std::int32_t lane);
std::int32_t setOfflineRender(TsoIeFullEngine* engine, std::int32_t flag);

std::int32_t loadMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const void* data, std::int32_t size,
                             const char* id, char* idOut);
std::int32_t removeMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const char* id);
std::int32_t setMultiEffectParameters(TsoIeFullEngine* engine, std::int32_t lane, const char* id,
                                      const char* const* indices, const double* values, std::int32_t count);
std::int32_t getMultiEffectInstances(TsoIeFullEngine* engine, std::int32_t lane, char* idsOut, std::int32_t capacity);
std::int32_t setMultiEffectSkipBypassed(TsoIeFullEngine* engine, std::int32_t lane, const char* id, std::int32_t flag);
std::int32_t setMultiEffectPreset(TsoIeFullEngine* engine, std::int32_t lane, const char* id, const void* data,
                                  std::int32_t size);
AudioPlayhead toAudioPlayhead(const TsoIeFullPlayhead& playhead);


void setParameters(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullParameterChange* changes,
                   std::int32_t count);
void initializeProcessAudio(TsoIeFullEngine* engine, std::int32_t masterLane, std::int32_t* mixerLatency,
                            std::int32_t* masterLatency);
void processAudio(TsoIeFullEngine* engine, std::int32_t lane, float* left, float* right,
                  const TsoIeFullPlayhead* playhead, TsoIeFullProcessAudioResult* result);
void processLoopcloudAudio(TsoIeFullEngine* engine, float* left, float* right, const TsoIeFullPlayhead* playhead);
std::int32_t setLaneThreads(TsoIeFullEngine* engine, std::int32_t count);
std::int32_t processAudioBatch(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                               TsoIeFullProcessAudioResult* results);
void setMaxBlockSize(std::int32_t frames);
std::int32_t prepareLanes(TsoIeFullEngine* engine, const std::int32_t* lanes, std::int32_t count);
std::int32_t enterLane(TsoIeFullEngine* engine, std::int32_t lane);
void exitLane(TsoIeFullEngine* engine, std::int32_t lane);
std::int32_t getLaneRefusedEntries(TsoIeFullEngine* engine, std::int32_t lane);

std::uint32_t processAudioAsync(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job);
std::int32_t waitProcessAudio(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* result);
std::uint32_t processAudioBatchAsync(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count);
std::int32_t waitProcessAudioBatch(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* results,
                                   std::int32_t count);
std::uint32_t queueProcessAudioBatch(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                                     std::int32_t masterLane);
std::int32_t waitQueuedProcessAudioBatch(TsoIeFullEngine* engine, std::uint32_t ticket,
                                         TsoIeFullProcessAudioResult* results, std::int32_t count,
                                         std::int32_t* hasLatency, std::int32_t* mixerLatency,
                                         std::int32_t* masterLatency);
std::int32_t initializeMixer(TsoIeFullEngine* engine, std::int32_t masterLane, std::int32_t* mixerLatency);
std::int32_t initializeMasterLatency(TsoIeFullEngine* engine, std::int32_t masterLane);
std::uint32_t processAudioAsyncInitializeNext(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job);
std::int32_t waitProcessAudioLatency(TsoIeFullEngine* engine, std::uint32_t ticket, TsoIeFullProcessAudioResult* result,
                                     std::int32_t* hasLatency, std::int32_t* latency);
std::uint32_t queueProcessAudioBatchMixer(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, std::int32_t count,
                                          std::int32_t masterLane);
std::int32_t waitQueuedProcessAudioBatchMixer(TsoIeFullEngine* engine, std::uint32_t ticket,
                                              TsoIeFullProcessAudioResult* results, std::int32_t count,
                                              std::int32_t* hasLatency, std::int32_t* mixerLatency);

std::int32_t startPluginHost(TsoIeFullEngine* engine, const char* path, TsoIeFullTextCallback callback,
                             void* context);
void supplyPluginHostEventCallback(TsoIeFullEngine* engine, TsoIeFullTextCallback callback, void* context);
std::int32_t restartPluginHost(TsoIeFullEngine* engine);
void getPluginHostStatus(TsoIeFullEngine* engine, void* buffer, std::int32_t size);
void setPluginHostWorkgroup(TsoIeFullEngine* engine, void* workgroup);
// The event as one line of JSON.
juce::String pluginHostEventText(const tessaro::PluginHostEvent& event);

juce::var pluginDescriptionVar(const juce::PluginDescription& description);
juce::var parameterLayoutVar(const ParameterLayout& layout);
juce::String loadResultText(const LoadPluginResult& result);
// The block of a state text in JUCE's base-64 form, only when the whole text is in that form.
std::optional<juce::MemoryBlock> decodeStateText(const juce::String& text);

std::int32_t enablePluginProcessing(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                    std::int32_t enabled);
void setPluginScannerDirectory(const char* directory);
std::uint32_t loadPluginAsync(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullPluginDescription* description,
                              const char* pluginId, TsoIeFullLoadCompletionCallback callback, void* context);
std::int32_t loadPlugin(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullPluginDescription* description,
                        const char* pluginId, TsoIeFullTextCallback callback, void* context);
std::int32_t removePlugin(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId);
std::int32_t getPluginState(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                            TsoIeFullTextCallback callback, void* context);
std::int32_t setPluginState(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId, const char* state);
std::int32_t openLoopcloud(TsoIeFullEngine* engine, TsoIeFullTextCallback callback, void* context);
void setLoopcloudVolume(TsoIeFullEngine* engine, float gain);

std::int32_t setPluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                    std::int32_t visibility);
std::int32_t togglePluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId);
std::int32_t getPluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId);
void hideAllPluginGuis(TsoIeFullEngine* engine);
void restorePluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane);
std::int32_t getParameterLayout(TsoIeFullEngine* engine, std::int32_t lane, std::int32_t kind, const char* pluginId,
                                TsoIeFullTextCallback callback, void* context);
std::int32_t getParameterValueAsText(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                     const char* parameterId, TsoIeFullTextCallback callback, void* context);
std::int32_t getParameterValue(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                               const char* parameterId, float* value);
void bringPluginEditorsToFront(TsoIeFullEngine* engine);
void setPluginEditorsHidden(TsoIeFullEngine* engine, std::int32_t hidden);

// An index is digits only (after leading blanks), 0 to 8; anything else is none.
std::optional<int> readMacroIndex(const char* text);

}  // namespace tessaro::capi
