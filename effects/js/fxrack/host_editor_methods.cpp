// The plug-in host and editor methods: editor windows of the lanes' plug-ins, the out-of-process
// plug-in host (start, restart, status) and its events, which reach JavaScript only through the
// message queue while the application pumps it.
#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/js/fxrack/method_arguments.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"
#include "effects/js/shutdown_guard.h"

using tessaro::LogLevel;
using namespace tessaro::fxjs;
namespace models = tessaro::FxrackModels;

NapiFxrack::Methods NapiFxrack::hostEditorMethods() {
  return {
      InstanceMethod<&NapiFxrack::setPluginGuiVisibility>("setPluginGuiVisibility", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getPluginGuiVisibility>("getPluginGuiVisibility", kMethodAttributes),
      InstanceMethod<&NapiFxrack::togglePluginGuiVisibility>("togglePluginGuiVisibility", kMethodAttributes),
      InstanceMethod<&NapiFxrack::hideAllPluginGuis>("hideAllPluginGuis", kMethodAttributes),
      InstanceMethod<&NapiFxrack::restorePluginGuiVisibility>("restorePluginGuiVisibility", kMethodAttributes),
      InstanceMethod<&NapiFxrack::startPluginHost>("startPluginHost", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getPluginHostStatus>("getPluginHostStatus", kMethodAttributes),
      InstanceMethod<&NapiFxrack::restartPluginHost>("restartPluginHost", kMethodAttributes),
      InstanceMethod<&NapiFxrack::supplyPluginHostEventCallback>("supplyPluginHostEventCallback", kMethodAttributes),
      InstanceMethod<&NapiFxrack::bringPluginEditorsToFront>("bringPluginEditorsToFront", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setPluginEditorsHidden>("setPluginEditorsHidden", kMethodAttributes),
  };
}

namespace {

// Call it only after the argument has passed the Lane check: a negative number would become a huge
// index in the unsigned conversion.
std::size_t laneOf(const Napi::Value& value) { return std::size_t(models::napiValueToInt64(value)); }

// The lane and plug-in id of the editor methods: (laneIndex: number, pluginId: string, ...).
void requireLaneAndPlugin(const Napi::CallbackInfo& info) {
  // Only a minimum: further arguments pass, which setPluginGuiVisibility relies on to tell its
  // forms apart.
  requireArgumentCount(info, 2);
  requireArgumentType(info, 0, ArgumentType::Lane);
  requireArgumentType(info, 1, ArgumentType::String);
}

// The event object handed to the event callback.
Napi::Object pluginHostEventToJs(Napi::Env env, const tessaro::PluginHostEvent& event) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("type", tessaro::pluginHostEventTypeName(event.type).toStdString());
  object.Set("pluginName", event.pluginName.toStdString());
  object.Set("allPlugins", event.allPlugins);
  object.Set("crashCount", double(event.crashCount));
  object.Set("reason", event.reason.toStdString());
  // The lane arrives as text and leaves as a number: "3" becomes 3. An empty lane or plug-in id
  // leaves the key out altogether, so JavaScript must test for its presence.
  if (event.laneIndex.isNotEmpty()) object.Set("laneIndex", double(event.laneIndex.getIntValue()));
  if (event.pluginId.isNotEmpty()) object.Set("pluginId", event.pluginId.toStdString());
  // Only a recovery carries a duration; for other event types the key is absent rather than 0.
  if (event.type == tessaro::PluginHostEvent::Recovered) object.Set("durationMs", event.durationMs);
  return object;
}

}  // namespace

Napi::Value NapiFxrack::setPluginGuiVisibility(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "setPluginGuiVisibility");
  requireLaneAndPlugin(info);
  // Only an exact (lane, id, boolean) call opens or closes for good; any other form closes the
  // editor and marks it for a restore.
  PluginVisibility visibility = PluginVisibility::HiddenByHideAll;
  // With lane 2, (2, id, true) gives Visible and (2, id, false) gives Hidden. Both (2, id) and (2,
  // id, true, 0) keep HiddenByHideAll, because the length must be exactly 3.
  if (info.Length() == 3 && info[2].IsBoolean())
    visibility = info[2].As<Napi::Boolean>().Value() ? PluginVisibility::Visible : PluginVisibility::Hidden;
  const PluginResult result =
      engine().setPluginGuiVisibility(laneOf(info[0]), models::napiValueToUuid(info[1]), visibility);
  return models::toNapiPluginResult(Napi::Object::New(info.Env()), result);
}

Napi::Value NapiFxrack::getPluginGuiVisibility(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "getPluginGuiVisibility");
  requireLaneAndPlugin(info);
  const PluginVisibilityResult result = engine().getPluginGuiVisibility(laneOf(info[0]), models::napiValueToUuid(info[1]));
  return models::toNapiPluginVisibilityResult(Napi::Object::New(info.Env()), result);
}

// The engine picks the new state itself, and the answer has the same form as that of
// getPluginGuiVisibility, so the caller needs no second query.
Napi::Value NapiFxrack::togglePluginGuiVisibility(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "togglePluginGuiVisibility");
  requireLaneAndPlugin(info);
  const PluginVisibilityResult result =
      engine().togglePluginGuiVisibility(laneOf(info[0]), models::napiValueToUuid(info[1]));
  return models::toNapiPluginVisibilityResult(Napi::Object::New(info.Env()), result);
}

// Takes no lane and acts on the whole engine, whereas restorePluginGuiVisibility works on one
// lane; bringing everything back takes a call for each lane.
Napi::Value NapiFxrack::hideAllPluginGuis(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "hideAllPluginGuis");
  engine().hideAllPluginGuis();
  return info.Env().Undefined();
}

Napi::Value NapiFxrack::restorePluginGuiVisibility(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "restorePluginGuiVisibility");
  requireArguments(info, {ArgumentType::Lane});
  engine().restorePluginGuiVisibility(laneOf(info[0]));
  return info.Env().Undefined();
}

Napi::Value NapiFxrack::bringPluginEditorsToFront(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "bringPluginEditorsToFront");
  engine().bringPluginEditorsToFront();
  return info.Env().Undefined();
}

// The argument must be a real boolean; a truthy value such as 1 is refused with an argument error
// instead of being converted.
Napi::Value NapiFxrack::setPluginEditorsHidden(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "setPluginEditorsHidden");
  requireArguments(info, {ArgumentType::Boolean});
  engine().setPluginEditorsHidden(info[0].As<Napi::Boolean>().Value());
  return info.Env().Undefined();
}

// Failures come back as text, not as an exception: a path that cannot be resolved returns its
// error, and otherwise the engine's own answer is passed on. The caller has to look at the
// returned string.
Napi::Value NapiFxrack::startPluginHost(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  tessaro::verboseLogNapiArgs(info, "startPluginHost");
  // With a host already there the call does nothing: a different path is ignored and the event
  // callback stays as it was set.
  if (engine().getPluginHost()) return Napi::String::New(env, "");
  // A missing or non-string argument counts as an empty path, and resolvePluginHostPath decides
  // what that means.
  const juce::String given = info.Length() > 0 && info[0].IsString()
                                 ? tessaro::jsText(info[0].As<Napi::String>())
                                 : juce::String();
  juce::String error;
  const std::optional<juce::File> program = tessaro::resolvePluginHostPath(given, error);
  if (!program) return Napi::String::New(env, error.toStdString());
  FxrackEngine::PluginHostSettings settings;
  settings.helperPath = program->getFullPathName();
  // Events are raised on the host's own threads: they are copied and posted to the message
  // thread, where they reach this instance only if it still exists.
  engine().setPluginHostEventCallback(
      [self = juce::WeakReference<NapiFxrack>(this)](const tessaro::PluginHostEvent& event) {
        juce::MessageManager::callAsync([self, event] {
          // Looked up when the message runs, not when the event is raised, since the instance may
          // be destroyed in between.
          NapiFxrack* instance = self.get();
          // Dropped without a line when no function was supplied.
          if (instance == nullptr || instance->pluginHostEventCallback.IsEmpty()) return;
          // The function is also read at delivery, so one supplied or replaced after the event was
          // raised still receives it.
          Napi::FunctionReference& callback = instance->pluginHostEventCallback;
          const Napi::Env callbackEnv = callback.Env();
          // This runs from the message queue, outside any JavaScript call, so no scope is open to
          // hold the handles made for the event.
          Napi::HandleScope scope(callbackEnv);
          tessaro::tryNapiCall("plugin host event callback", [&] {
            callback.Call(callbackEnv.Undefined(), {pluginHostEventToJs(callbackEnv, event)});
          });
        });
      });
  // Started only after the event callback is in place, so that events raised during the start are
  // not lost.
  return Napi::String::New(env, engine().startPluginHost(settings).toStdString());
}

// Returns the same set of keys with or without a host; without one the counters are 0 and the
// restart reason is empty, so JavaScript need not test for missing fields.
Napi::Value NapiFxrack::getPluginHostStatus(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // The shared pointer keeps the host alive for the whole method, even if the engine lets go of it
  // meanwhile.
  const std::shared_ptr<tessaro::PluginHost> host = engine().getPluginHost();
  Napi::Object status = Napi::Object::New(env);
  status.Set("state", tessaro::PluginHost::stateName(host ? host->getState() : 0).toStdString());
  status.Set("epoch", double(host ? std::uint32_t(host->getEpoch()) : 0u));
  status.Set("pid", double(host ? std::uint32_t(host->getPid()) : 0u));
  status.Set("crashes", double(host ? host->getCrashCount() : 0));
  status.Set("workgroupRequestsServed", double(host ? host->getWorkgroupRequestsServed() : 0));
  status.Set("offlineDryBlocks", double(host ? host->getOfflineDryBlocks() : 0));
  status.Set("workgroupJoins", double(host ? host->getWorkgroupJoins() : 0));
  // Fetched once, so the three live values below come from the same call.
  const tessaro::PluginHost::LiveCounters live = host ? host->getLiveCounters() : tessaro::PluginHost::LiveCounters{};
  status.Set("liveLateBlocks", double(live.lateBlocks));
  status.Set("liveHelperDryBlocks", double(live.helperDryBlocks));
  status.Set("liveNoFreeCellBlocks", double(live.noFreeCellBlocks));
  status.Set("longestCatchUpWaitMs", host ? host->getLongestCatchUpWaitMs() : 0.0);
  // Kind, reason and time are likewise taken from one copy, so they describe the same restart.
  const tessaro::PluginHost::LastRestart last = host ? host->getLastRestart() : tessaro::PluginHost::LastRestart{};
  status.Set("lastRestartKind", tessaro::PluginHost::restartKindName(host ? last.kind : 0).toStdString());
  status.Set("lastRestartReason", host ? last.reason.toStdString() : std::string());
  status.Set("lastRestartUnixMs", double(host ? last.unixMs : 0));
  return status;
}

// Only asks for the restart: true means there was a host to ask, not that it is running again.
// Without a host nothing is started, and the answer is false.
Napi::Value NapiFxrack::restartPluginHost(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "restartPluginHost");
  const std::shared_ptr<tessaro::PluginHost> host = engine().getPluginHost();
  if (host) host->requestRestart();
  return Napi::Boolean::New(info.Env(), host != nullptr);
}

Napi::Value NapiFxrack::supplyPluginHostEventCallback(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "supplyPluginHostEventCallback");
  requireArguments(info, {ArgumentType::Function});
  // A persistent reference keeps the function alive after this call returns. Supplying another one
  // replaces it; null or undefined cannot clear it, as the check above demands a function.
  pluginHostEventCallback = Napi::Persistent(info[0].As<Napi::Function>());
  return info.Env().Undefined();
}
