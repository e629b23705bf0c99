#pragma once
// The JavaScript class Fxrack: one effects engine with all its lanes inside the application's
// process. Every method runs on the JavaScript thread, which is also the library's message thread.
//
// Layout: the class itself (construction, destruction, registration, the parameter-changed path)
// lives in napi_fxrack.cpp; each group of methods lives in a file of its own and hands its entries
// to the method table through one registration function of this class:
//   processing_methods.cpp        processingMethods()
//   async_processing_methods.cpp  asyncProcessingMethods()
//   parameter_plugin_methods.cpp  parameterPluginMethods()
//   host_editor_methods.cpp       hostEditorMethods()
//   multi_effect_methods.cpp      multiEffectMethods()
// Init collects every group's entries and sets them on the class in the order of kMethodOrder
// (napi_fxrack.cpp); an entry whose name is not listed there stops the registration.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <napi.h>

#include <juce_events/juce_events.h>

#include "effects/capi/tso_ie_full_engine.h"
#include "effects/js/fxrack/async_plugin_load.h"

struct FxrackNativeInterface;

class NapiFxrack : public Napi::ObjectWrap<NapiFxrack> {
 public:
  using Method = Napi::ClassPropertyDescriptor<NapiFxrack>;
  using Methods = std::vector<Method>;
  // The attributes of every method of the class.
  static constexpr napi_property_attributes kMethodAttributes =
      napi_property_attributes(napi_writable | napi_configurable);

  static void Init(Napi::Env env, Napi::Object exports);

  explicit NapiFxrack(const Napi::CallbackInfo& info);
  ~NapiFxrack() override;

 private:
  // One job's arrays of an asynchronous or queued job, and the copy of their samples that the job
  // processes: JavaScript may transfer an array's buffer (and free it) while the job runs, so the
  // job never points into it; collecting the job copies the output into the arrays that are still
  // whole blocks. Made and released on the JavaScript thread only.
  struct KeptBlock {
    Napi::Reference<Napi::Float32Array> left;
    Napi::Reference<Napi::Float32Array> right;
    std::vector<float> samples;  // left, then right
  };
  using KeptArrays = std::vector<KeptBlock>;
  using LaneJob = TsoIeFullEngine::LaneJob;

  static Napi::Value CreateNewItem(const Napi::CallbackInfo& info);

  // The method groups (one file each).
  static Methods processingMethods();
  static Methods asyncProcessingMethods();
  static Methods parameterPluginMethods();
  static Methods hostEditorMethods();
  static Methods multiEffectMethods();

  void onParameterChanged(std::size_t lane, const juce::Uuid& pluginId, const Parameter& parameter);

  // Processing methods.
  Napi::Value reset(const Napi::CallbackInfo& info);
  Napi::Value resetProcessing(const Napi::CallbackInfo& info);
  Napi::Value initializeProcessAudio(const Napi::CallbackInfo& info);
  Napi::Value processAudio(const Napi::CallbackInfo& info);
  Napi::Value processAudioBatch(const Napi::CallbackInfo& info);
  Napi::Value setBackgroundBypassProcessing(const Napi::CallbackInfo& info);
  Napi::Value setOfflineRender(const Napi::CallbackInfo& info);
  Napi::Value getNativeInterface(const Napi::CallbackInfo& info);

  // Asynchronous and queued processing methods.
  Napi::Value processAudioAsync(const Napi::CallbackInfo& info);
  Napi::Value waitProcessAudio(const Napi::CallbackInfo& info);
  Napi::Value processAudioBatchAsync(const Napi::CallbackInfo& info);
  Napi::Value waitProcessAudioBatch(const Napi::CallbackInfo& info);
  Napi::Value queueProcessAudioBatch(const Napi::CallbackInfo& info);
  Napi::Value waitQueuedProcessAudioBatch(const Napi::CallbackInfo& info);
  // The queue takes a batch now: no asynchronous batch in flight and room for one more.
  void requireQueueRoom(Napi::Env env);

  // Parameter and plug-in methods.
  template <int ProcessingType>
  Napi::Value getParameterLayout(const Napi::CallbackInfo& info);
  Napi::Value setParameters(const Napi::CallbackInfo& info);
  Napi::Value getPluginParameterValueAsText(const Napi::CallbackInfo& info);
  Napi::Value getParameterValue(const Napi::CallbackInfo& info);
  Napi::Value loadPlugin(const Napi::CallbackInfo& info);
  Napi::Value startLoadingPluginAsync(const Napi::CallbackInfo& info);
  Napi::Value removePlugin(const Napi::CallbackInfo& info);
  Napi::Value enablePluginProcessing(const Napi::CallbackInfo& info);
  Napi::Value setPluginState(const Napi::CallbackInfo& info);
  Napi::Value getPluginState(const Napi::CallbackInfo& info);
  Napi::Value supplyParameterChangedCallback(const Napi::CallbackInfo& info);

  // Plug-in host and editor methods.
  Napi::Value setPluginGuiVisibility(const Napi::CallbackInfo& info);
  Napi::Value getPluginGuiVisibility(const Napi::CallbackInfo& info);
  Napi::Value togglePluginGuiVisibility(const Napi::CallbackInfo& info);
  Napi::Value hideAllPluginGuis(const Napi::CallbackInfo& info);
  Napi::Value restorePluginGuiVisibility(const Napi::CallbackInfo& info);
  Napi::Value startPluginHost(const Napi::CallbackInfo& info);
  Napi::Value getPluginHostStatus(const Napi::CallbackInfo& info);
  Napi::Value restartPluginHost(const Napi::CallbackInfo& info);
  Napi::Value supplyPluginHostEventCallback(const Napi::CallbackInfo& info);
  Napi::Value bringPluginEditorsToFront(const Napi::CallbackInfo& info);
  Napi::Value setPluginEditorsHidden(const Napi::CallbackInfo& info);

  // Multi-effect and Loopcloud methods.
  Napi::Value loadMultiEffect(const Napi::CallbackInfo& info);
  Napi::Value removeMultiEffect(const Napi::CallbackInfo& info);
  Napi::Value setMultiEffectParameters(const Napi::CallbackInfo& info);
  Napi::Value setMultiEffectPreset(const Napi::CallbackInfo& info);
  Napi::Value getMultiEffectInstances(const Napi::CallbackInfo& info);
  Napi::Value openLoopcloud(const Napi::CallbackInfo& info);
  Napi::Value setLoopcloudVolume(const Napi::CallbackInfo& info);
  Napi::Value processLoopcloudAudio(const Napi::CallbackInfo& info);
  Napi::Value getProcessingPerformance(const Napi::CallbackInfo& info);
  Napi::Value getProcessingPerformancePerPlugin(const Napi::CallbackInfo& info);

  // Shared by the processing groups (processing_methods.cpp, async_processing_methods.cpp).
  // Reads one job object ("lane", "left", "right", "audioPlayhead"), keeping its arrays; throws a
  // TypeError without log lines. The job's channels stay unset: getters of later arguments may
  // still run JavaScript.
  void readLaneJob(const Napi::Object& object, LaneJob& job, KeptArrays& kept);
  // Once every argument is read: the jobs' channels become copies of the kept arrays' samples;
  // throws the job TypeError when an array is no longer a block.
  static void copyInputs(std::vector<LaneJob>& jobs, KeptArrays& kept);
  // At collection, and for the jobs an instance still holds when it goes: each job's output into
  // its arrays, where they are still blocks.
  static void copyOutputs(const KeptArrays& kept) noexcept;
  // Drains the queue thread and both slots; the destructor's first step.
  void stopProcessingThreads();

  // Shared by the parameter group and the queued jobs (parameter_plugin_methods.cpp): an entry that
  // is not an object throws a TypeError; other bad entries are skipped with an ERROR line.
  static void readParameterChanges(const Napi::CallbackInfo& info, const Napi::Value& changes,
                                   std::vector<FxrackEngine::ParameterChange>& into);

  FxrackEngine& engine() { return core->engine; }

  Napi::FunctionReference parameterChangedCallback;
  Napi::FunctionReference pluginHostEventCallback;
  // The engine with its lane pool, job slots, batch queue and processing lock (the C table's core).
  std::shared_ptr<TsoIeFullEngine> core;
  // Arrays of the job slot, the batch slot and each queued batch (front first, as the queue).
  KeptArrays jobSlotArrays;
  KeptArrays batchSlotArrays;
  std::deque<KeptArrays> queuedArrays;
  // Loads behind promises that may not have settled; rejected when the instance goes.
  tessaro::fxjs::PendingLoads pendingLoads;
  // Handed out by getNativeInterface; lives to the end of the process once handed out.
  const FxrackNativeInterface* nativeInterface = nullptr;

  // Lets queued plug-in host events find out whether the instance still exists
  // (juce::WeakReference<NapiFxrack>); cleared first thing by the destructor.
  JUCE_DECLARE_WEAK_REFERENCEABLE(NapiFxrack)
};
