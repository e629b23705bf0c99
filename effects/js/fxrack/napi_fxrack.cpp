/*
 * Builds the JavaScript class out of the method groups, and creates and tears down its instances.
 * Init gathers the entries, sorts them by the name table, defines the class and keeps its
 * constructor in the environment's data; CreateNewItem takes it from there, so Init has to run
 * first in each environment. An instance shares ownership of the engine core and routes the
 * engine's parameter changes through onParameterChanged to the function that JavaScript supplied.
 * Teardown has a fixed order: callbacks off, threads drained, pending loads rejected, finished
 * output copied, and the core released last.
 */
#include "effects/js/fxrack/napi_fxrack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "effects/foundation/logging/logger.h"
#include "effects/js/addon_environments.h"
#include "effects/js/napi_argument_log.h"
#include "effects/js/shutdown_guard.h"

namespace {

using tessaro::LogLevel;

// The class's properties in the order in which they are set on it.
constexpr std::array<std::string_view, 49> kMethodOrder = {
    "reset",
    "resetProcessing",
    "initializeProcessAudio",
    "processAudio",
    "processAudioBatch",
    "processAudioAsync",
    "waitProcessAudio",
    "processAudioBatchAsync",
    "waitProcessAudioBatch",
    "queueProcessAudioBatch",
    "waitQueuedProcessAudioBatch",
    "setBackgroundBypassProcessing",
    "setOfflineRender",
    "getNativeInterface",
    "getEffectBlockParameterLayout",
    "getProductionEffectsParameterLayout",
    "getTransitionEffectsParameterLayout",
    "setParameters",
    "getPluginParameterValueAsText",
    "getParameterValue",
    "loadPlugin",
    "loadPluginAsync",
    "removePlugin",
    "setPluginGuiVisibility",
    "getPluginGuiVisibility",
    "togglePluginGuiVisibility",
    "hideAllPluginGuis",
    "restorePluginGuiVisibility",
    "enablePluginProcessing",
    "setPluginState",
    "getPluginState",
    "supplyParameterChangedCallback",
    "startPluginHost",
    "getPluginHostStatus",
    "restartPluginHost",
    "supplyPluginHostEventCallback",
    "bringPluginEditorsToFront",
    "setPluginEditorsHidden",
    "loadMultiEffect",
    "removeMultiEffect",
    "setMultiEffectParameters",
    "setMultiEffectPreset",
    "getMultiEffectInstances",
    "openLoopcloud",
    "setLoopcloudVolume",
    "processLoopcloudAudio",
    "getProcessingPerformance",
    "getProcessingPerformancePerPlugin",
    "CreateNewItem",
};

// A descriptor may carry its name as a JavaScript value and leave utf8name null. It then gets an
// empty name, which the table does not list, so Init refuses it.
std::string_view nameOf(NapiFxrack::Method& method) {
  const napi_property_descriptor& descriptor = method;
  return descriptor.utf8name != nullptr ? std::string_view(descriptor.utf8name) : std::string_view();
}

}  // namespace

void NapiFxrack::Init(Napi::Env env, Napi::Object exports) {
  Methods collected;
  for (Methods group : {processingMethods(), asyncProcessingMethods(), parameterPluginMethods(), hostEditorMethods(),
                        multiEffectMethods()})
    collected.insert(collected.end(), group.begin(), group.end());
  collected.push_back(StaticMethod<&NapiFxrack::CreateNewItem>("CreateNewItem", kMethodAttributes));

  Methods ordered;
  // The table drives the outer loop, so the result follows its order and not that of the groups. A
  // listed name that no group registers adds nothing.
  for (std::string_view name : kMethodOrder)
    for (Method& method : collected)
      if (nameOf(method) == name) ordered.push_back(method);
  // An entry with an unlisted name leaves the ordered list one short, for example 48 of 49, and
  // the search below names the first such entry.
  if (ordered.size() != collected.size()) {
    for (Method& method : collected)
      if (std::find(kMethodOrder.begin(), kMethodOrder.end(), nameOf(method)) == kMethodOrder.end())
        throw Napi::Error::New(env, "Fxrack method without a place in the method table: " + std::string(nameOf(method)));
    throw Napi::Error::New(env, "Fxrack method registered twice");
  }

  Napi::Function constructor = DefineClass(env, "Fxrack", ordered);
  // Each environment its own, freed with it.
  tessaro::fxjs::environmentData(env)->fxrackConstructor = Napi::Persistent(constructor);
  exports.Set("Fxrack", constructor);
}

NapiFxrack::NapiFxrack(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<NapiFxrack>(info), core(std::make_shared<TsoIeFullEngine>()) {
  tessaro::verboseLogNapiArgs(info, "Fxrack");
  // The callback captures a bare this, which stays valid only because the destructor clears the
  // callback first; the shared core may outlive this object.
  engine().setParameterChangedCallback(
      [this](std::size_t lane, const juce::Uuid& pluginId, const Parameter& parameter) {
        onParameterChanged(lane, pluginId, parameter);
      });
}

NapiFxrack::~NapiFxrack() {
  // Host events still waiting in the message queue find no instance.
  masterReference.clear();
  // A native caller may keep the engine alive (getNativeInterface); it must no longer reach this
  // object, and nothing may call JavaScript from a finalizer.
  engine().setParameterChangedCallback({});
  engine().setPluginHostEventCallback({});
  // Has to come before the copies below: until the threads are idle, a job may still be writing
  // the samples that copyOutputs reads.
  stopProcessingThreads();
  // A load still on its way would leave its promise pending for ever.
  for (const std::weak_ptr<tessaro::fxjs::PendingPluginLoad>& kept : pendingLoads)
    if (const std::shared_ptr<tessaro::fxjs::PendingPluginLoad> load = kept.lock())
      load->abandon("The Fxrack object was released before the plugin loaded");
  // What the finished jobs made reaches their arrays, as it would have been collected.
  copyOutputs(jobSlotArrays);
  copyOutputs(batchSlotArrays);
  for (const KeptArrays& batch : queuedArrays) copyOutputs(batch);
  // Gives up only this object's share. An engine handed out through getNativeInterface lives on in
  // its record.
  core.reset();
}

void NapiFxrack::stopProcessingThreads() {
  // Not joinable means that no queue thread is running, so there is nothing to stop.
  if (core->queueThread.joinable()) {
    {
      // Setting the flag under the mutex keeps the queue thread from missing it between testing
      // its condition and going to sleep. The lock ends before the notification, so the woken
      // thread can take it at once.
      const std::lock_guard lock(core->queueMutex);
      core->stopQueue = true;
    }
    core->queueWork.notify_all();
    // Runs every batch that has not started first.
    core->queueThread.join();
  }
  // The slots' arrays are released after this, so no job may still read them.
  core->jobSlot.thread->waitUntilDone();
  core->batchSlot.thread->waitUntilDone();
}

// Arguments given to CreateNewItem are not passed on; the constructor is called with none.
Napi::Value NapiFxrack::CreateNewItem(const Napi::CallbackInfo& info) {
  return tessaro::fxjs::environmentData(info.Env())->fxrackConstructor.New({});
}

void NapiFxrack::onParameterChanged(std::size_t lane, const juce::Uuid& pluginId, const Parameter& parameter) {
  // Empty until supplyParameterChangedCallback has run, although the engine's callback is set from
  // construction on. A change in that time is logged and dropped.
  if (parameterChangedCallback.IsEmpty()) {
    TSO_LOG(LogLevel::Error, "Parameter changed function is no longer valid");
    return;
  }
  const Napi::Env env = parameterChangedCallback.Env();
  if (napi_env(env) == nullptr) {
    TSO_LOG(LogLevel::Error, "Parameter changed function env is no longer valid");
    return;
  }
  tessaro::tryNapiCall("parameter changed callback", [&] {
    // Releases this notification's handles when it ends, so that a run of changes does not pile
    // them up in an outer scope.
    Napi::HandleScope scope(env);
    Napi::Object change = Napi::Object::New(env);
    change.Set("laneIndex", Napi::Number::New(env, double(lane)));
    change.Set("pluginId", Napi::String::New(env, pluginId.toDashedString().toStdString()));
    change.Set("parameterName", Napi::String::New(env, parameter.name.toStdString()));
    change.Set("parameterId", Napi::String::New(env, parameter.id.toStdString()));
    change.Set("value", Napi::Number::New(env, double(parameter.getValue())));
    parameterChangedCallback.Call(env.Undefined(), {change});
  });
}
