#pragma once
// The object behind the C table's engine handle: one effects engine and the caller's
// parameter-changed callback.
#include "effects/capi/tso_ie_full_abi.h"
#include <memory>
#include <vector>

#include "effects/engine/fxrack_engine.h"
#include "effects/lanes/threads/lane_thread_pool.h"

struct TsoIeFullEngine {
  struct LaneJob {
    std::size_t lane = 0;
    float* left = nullptr;
    float* right = nullptr;
    AudioPlayhead playhead;
    std::vector<FxrackEngine::ParameterChange> parameterChanges;
    ProcessAudioResult result;
  };

  TsoIeFullEngine();
  ~TsoIeFullEngine();

  // False for a bad array: a negative count, a job without a lane or buffers, a lane twice.
  bool readJobs(const TsoIeFullLaneJob* jobs, std::int32_t count, std::vector<LaneJob>& into,
                bool withParameterChanges);
  void runLaneJob(LaneJob& job);
  void runJobs(std::vector<LaneJob>& jobs);
  LaneThreadPool& getLanePool();

  FxrackEngine engine;
  TsoIeFullParameterChangedCallback parameterChangedCallback = nullptr;
  void* parameterChangedContext = nullptr;
  std::int32_t laneThreads = 0;
  std::unique_ptr<LaneThreadPool> lanePool;
};

namespace tessaro::capi {

TsoIeFullEngine* createEngine();
void destroyEngine(TsoIeFullEngine* engine);
void supplyParameterChangedCallback(TsoIeFullEngine* engine, TsoIeFullParameterChangedCallback callback,
                                    void* context);
void reset(TsoIeFullEngine* engine);
void resetProcessing(TsoIeFullEngine* engine, std::int32_t lane);
void setOfflineRender(TsoIeFullEngine* engine, std::int32_t flag);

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
// Changes without a key or with a plug-in id not in the dashed lower-case form are skipped.
std::vector<FxrackEngine::ParameterChange> toParameterChanges(const TsoIeFullParameterChange* changes,
                                                              std::int32_t count);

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

// An index is digits only (after leading blanks), 0 to 8; anything else is none.
std::optional<int> readMacroIndex(const char* text);

}  // namespace tessaro::capi
