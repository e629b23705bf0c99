// The parameter and plug-in methods: layouts, parameter changes and values, plug-in loading (also
// behind a promise), removal, bypass and state, and the parameter-changed function.
#include "effects/capi/tso_ie_full_engine.h"
#include "effects/foundation/logging/logger.h"
#include "effects/js/fxrack/async_plugin_load.h"
#include "effects/js/fxrack/method_arguments.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/napi_argument_log.h"
#include "effects/js/plugin_list_functions.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"

using tessaro::LogLevel;
using namespace tessaro::fxjs;
namespace models = tessaro::FxrackModels;

namespace {

using Type = ArgumentType;

// The lane is argument 0 in every method here. Call this only after requireArguments has accepted
// that argument as Type::Lane.
std::size_t laneArgument(const Napi::CallbackInfo& info) { return std::size_t(models::napiValueToInt64(info[0])); }

juce::Uuid idArgument(const Napi::CallbackInfo& info, std::size_t index) { return models::napiValueToUuid(info[index]); }

juce::String textArgument(const Napi::CallbackInfo& info, std::size_t index) {
  return models::napiValueToString(info[index]);
}

Napi::Object pluginResultObject(Napi::Env env, const PluginResult& result) {
  return models::toNapiPluginResult(Napi::Object::New(env), result);
}

// The plug-in to load, found in the plug-in list and scanned when the list lacks its details.
LoadPluginResult validateLoadPluginArgument(FxrackEngine& engine, const juce::String& laneText,
                                            const juce::String& name, const juce::String& format,
                                            const std::optional<juce::Uuid>& id,
                                            const std::optional<juce::PluginDescription>& description) {
  TSO_LOG(LogLevel::Debug, "Validating load plugin request");
  PluginList list(getPluginScanDir());
  // Tested before any lookup, so that a request without a host ends here and starts no scan.
  if (!engine.getPluginHost())
    return PluginResult::errorAs<LoadPluginResult>("The plugin host is not running", laneText);
  std::optional<juce::PluginDescription> found;
  // A description decides the lookup alone; the name then serves only for the error text. Without
  // one, name and format together select the plug-in. The format is used again for the scan in
  // both cases.
  if (description) {
    found = list.findPlugin(*description);
  } else {
    TSO_LOG(LogLevel::Warn, "Loading a plugin which fallback method (using name and format)");
    found = list.findPluginByName(name, juce::StringArray(format));
  }
  if (!found)
    return PluginResult::errorAs<LoadPluginResult>(
        "Cannot find plugin with name '" + name + "' and format '" + format + "'", laneText);
  // Takes a copy of the engine's helper settings, or stays empty when the engine has none, and the
  // scan is told which by the optional.
  std::optional<tessaro::PluginScanInHelper> helper;
  if (const tessaro::PluginScanInHelper* settings = engine.getPluginScanHelper()) helper = *settings;
  if (!list.scanSinglePluginIfNecessary(*found, format, helper))
    return PluginResult::errorAs<LoadPluginResult>(
        "Plugin Scan Failed: Failed to scan '" + found->descriptiveName + "'", laneText);
  // Success is marked by an errorMessage left empty, which is the only thing both load methods
  // test. A failure fills it through errorAs, so a new refusal here must do the same.
  LoadPluginResult result;
  result.description = *found;
  result.pluginId = id;
  return result;
}

}  // namespace

// The three layout entries share one template and differ only in the number cast to
// Fxrack::ProcessingType; 1 has no entry. The JavaScript name loadPluginAsync is bound to
// startLoadingPluginAsync, so searching for a member of that name finds nothing.
NapiFxrack::Methods NapiFxrack::parameterPluginMethods() {
  return {
      InstanceMethod<&NapiFxrack::getParameterLayout<0>>("getEffectBlockParameterLayout", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getParameterLayout<2>>("getProductionEffectsParameterLayout", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getParameterLayout<3>>("getTransitionEffectsParameterLayout", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setParameters>("setParameters", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getPluginParameterValueAsText>("getPluginParameterValueAsText", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getParameterValue>("getParameterValue", kMethodAttributes),
      InstanceMethod<&NapiFxrack::loadPlugin>("loadPlugin", kMethodAttributes),
      InstanceMethod<&NapiFxrack::startLoadingPluginAsync>("loadPluginAsync", kMethodAttributes),
      InstanceMethod<&NapiFxrack::removePlugin>("removePlugin", kMethodAttributes),
      InstanceMethod<&NapiFxrack::enablePluginProcessing>("enablePluginProcessing", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setPluginState>("setPluginState", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getPluginState>("getPluginState", kMethodAttributes),
      InstanceMethod<&NapiFxrack::supplyParameterChangedCallback>("supplyParameterChangedCallback", kMethodAttributes),
  };
}

// The template can be defined here, outside the header, because the entries that instantiate it
// are in this same source file. All three instances write getParameterLayout to the log, whichever
// JavaScript name was called.
template <int ProcessingType>
Napi::Value NapiFxrack::getParameterLayout(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "getParameterLayout");
  requireArguments(info, {Type::Lane});
  const ParameterLayout* layout =
      engine().getParameterLayout(laneArgument(info), static_cast<Fxrack::ProcessingType>(ProcessingType));
  // A lane without a layout gives the caller null and not an exception, so JavaScript has to test
  // the result before using it.
  if (layout == nullptr) {
    tessaro::infoLogNapiArgs(info);
    TSO_LOG(LogLevel::Error, "No parameter layout available.");
    return info.Env().Null();
  }
  return models::toNapiParameterLayout(info.Env(), *layout);
}

// Turns the entries into engine changes and appends them to the given vector. An entry ends in one
// of three ways: appended, skipped with a log line, or, if it is no object, a throw that abandons
// the whole call. Nothing is applied here, so the caller decides when the engine sees the list.
void NapiFxrack::readParameterChanges(const Napi::CallbackInfo& info, const Napi::Value& changes,
                                      std::vector<FxrackEngine::ParameterChange>& into) {
  // Going by property names lets an array and a plain object take the same path: [a, b] is read
  // under the keys 0 and 1, {x: a} under x. The keys themselves are not used further.
  const Napi::Object object = changes.ToObject();
  const Napi::Array keys = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    const Napi::Value entry = object.Get(keys.Get(i));
    if (!isObjectLike(entry))
      tessaro::throwArgumentError(info, "Parameters should be objects, with " + tessaro::formatNapiValue(entry));
    const Napi::Object change = entry.ToObject();
    const juce::String entryText = tessaro::formatNapiValue(entry);
    // Has asks only whether the property exists. An entry with value set to undefined passes here
    // and is skipped by the type test further down.
    if (!change.Has("value")) {
      TSO_LOG(LogLevel::Error, "Missing parameter property 'value' in " + entryText);
      continue;
    }
    // The id wins when an entry has both. With neither, this picks parameterName, and the next
    // test then finds it absent and skips the entry.
    const char* keyName = change.Has("parameterId") ? "parameterId" : "parameterName";
    if (!change.Has(keyName)) {
      TSO_LOG(LogLevel::Error, "Missing parameter property 'parameterId' or 'parameterName' in " + entryText);
      continue;
    }
    const Napi::Value key = change.Get(keyName);
    const Napi::Value value = change.Get("value");
    if (!key.IsString() || !(value.IsBoolean() || value.IsNumber())) {
      TSO_LOG(LogLevel::Error,
              "Incorrect types for parameter properties 'parameterId/parameterName' or 'value' in " + entryText);
      continue;
    }
    // Stays null unless the entry has a pluginId that is a string, and the change then goes to the
    // engine with the null id.
    juce::Uuid pluginId = juce::Uuid::null();
    if (const Napi::Value given = change.Get("pluginId"); given.IsString()) {
      const juce::String text = models::napiValueToString(given);
      // The juce::Uuid constructor picks out hex digits and does not judge the layout, so an id in
      // capitals or without dashes would parse as well. Writing the result back as text and
      // comparing it exposes such forms.
      pluginId = juce::Uuid(text);
      // Only the 36-character lower-case dashed form names a plug-in.
      if (pluginId.toDashedString() != text) {
        tessaro::infoLogNapiArgs(info);
        TSO_LOG(LogLevel::Error, "Invalid pluginId detected: " + text + " in " + entryText);
        continue;
      }
    }
    // ToNumber makes a boolean 1 or 0, so true arrives as 1.0f. Numbers are narrowed from double
    // to float.
    into.push_back({models::napiValueToString(key), float(value.ToNumber().DoubleValue()), pluginId});
  }
}

Napi::Value NapiFxrack::setParameters(const Napi::CallbackInfo& info) {
  tessaro::traceLogNapiArgs(info, "setParameters");
  requireArguments(info, {Type::Lane, Type::Object});
  std::vector<FxrackEngine::ParameterChange> changes;
  readParameterChanges(info, info[1], changes);
  // Reached only when every entry has been read, so an entry that throws leaves the engine
  // untouched. Skipped entries are missing from the list, and the remaining ones are still
  // applied.
  engine().setParameter(laneArgument(info), changes);
  return info.Env().Null();
}

Napi::Value NapiFxrack::getPluginParameterValueAsText(const Napi::CallbackInfo& info) {
  tessaro::traceLogNapiArgs(info, "getPluginParameterValueAsText");
  requireArguments(info, {Type::Lane, Type::String, Type::String});
  const juce::String text = engine().getParameterValueAsText(laneArgument(info), idArgument(info, 1), textArgument(info, 2));
  return Napi::String::New(info.Env(), text.toStdString());
}

Napi::Value NapiFxrack::getParameterValue(const Napi::CallbackInfo& info) {
  tessaro::traceLogNapiArgs(info, "getParameterValue");
  requireArguments(info, {Type::Lane, Type::String, Type::String});
  // The float is widened for JavaScript and keeps its float rounding: a stored 0.1f shows up there
  // as 0.10000000149011612, so callers should not compare it exactly with 0.1.
  const float value = engine().getParameterValue(laneArgument(info), idArgument(info, 1), textArgument(info, 2));
  return Napi::Number::New(info.Env(), value);
}

namespace {

// Everything a load needs, taken out of the JavaScript arguments once, so that the direct and the
// promise variant read and check them alike.
struct LoadRequest {
  std::size_t lane = 0;
  juce::String name;
  juce::String format;
  std::optional<juce::Uuid> id;
  std::optional<juce::PluginDescription> description;
};

LoadRequest readLoadRequest(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "loadPluginInternal");
  requireArguments(info, {Type::Lane, Type::String, Type::String});
  LoadRequest request;
  request.lane = laneArgument(info);
  request.name = textArgument(info, 1);
  request.format = textArgument(info, 2);
  // An id that is not a string is passed over without an error, while a description of the wrong
  // type throws below. To give a description without an id, pass undefined or null in fourth
  // place.
  if (info.Length() > 3 && info[3].IsString()) request.id = idArgument(info, 3);
  if (info.Length() > 4 && !info[4].IsUndefined() && !info[4].IsNull()) {
    requireArgumentType(info, 4, Type::Object);
    request.description = models::fromNapiPluginDescription(info[4].ToObject());
  }
  return request;
}

}  // namespace

Napi::Value NapiFxrack::loadPlugin(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  const LoadRequest request = readLoadRequest(info);
  // Comes before the validation, so the lane's instance is requested even when the load is then
  // refused.
  engine().getOrCreateFxrackInstance(request.lane);
  const LoadPluginResult validated = validateLoadPluginArgument(
      engine(), juce::String(juce::int64(request.lane)), request.name, request.format, request.id, request.description);
  const Napi::Object result = Napi::Object::New(info.Env());
  if (!validated.errorMessage.isEmpty()) return models::toNapiLoadPluginResult(result, validated);
  // The engine gets the description found in the plug-in list, not the one the caller passed,
  // which served only for the lookup.
  return models::toNapiLoadPluginResult(result, engine().loadPlugin(request.lane, validated.description, request.id));
}

// Validation, including a scan if one is needed, still runs synchronously before this returns;
// only the load itself is left to the promise. A caller that uses await handles both kinds of
// return value, since awaiting a plain object yields that object.
Napi::Value NapiFxrack::startLoadingPluginAsync(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  const LoadRequest request = readLoadRequest(info);
  engine().getOrCreateFxrackInstance(request.lane);
  const LoadPluginResult validated = validateLoadPluginArgument(
      engine(), juce::String(juce::int64(request.lane)), request.name, request.format, request.id, request.description);
  // A refused request comes back as the result object itself, not as a promise.
  if (!validated.errorMessage.isEmpty()) return models::toNapiLoadPluginResult(Napi::Object::New(info.Env()), validated);
  // The load is given pendingLoads so that the destructor can find it there and reject its promise
  // if the instance goes first.
  return loadPluginBehindPromise(info.Env(), engine(), request.lane, validated.description, request.id, pendingLoads);
}

Napi::Value NapiFxrack::removePlugin(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "removePlugin");
  requireArguments(info, {Type::Lane, Type::String});
  return pluginResultObject(info.Env(), engine().removePlugin(laneArgument(info), idArgument(info, 1)));
}

Napi::Value NapiFxrack::enablePluginProcessing(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "enablePluginProcessing");
  requireArguments(info, {Type::Lane, Type::String, Type::Boolean});
  return pluginResultObject(info.Env(), engine().enablePluginProcessing(laneArgument(info), idArgument(info, 1),
                                                                        info[2].As<Napi::Boolean>().Value()));
}

Napi::Value NapiFxrack::setPluginState(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  requireArguments(info, {Type::Lane, Type::String, Type::String});
  const juce::Uuid pluginId = idArgument(info, 1);
  const juce::String state = textArgument(info, 2);
  TSO_LOG(LogLevel::Debug, "State: " + state);
  // Only a text that decodes whole is applied; a truncated or altered one changes nothing.
  const std::optional<juce::MemoryBlock> block = tessaro::capi::decodeStateText(state);
  if (!block) tessaro::throwArgumentError(info, "Failed open preset state for " + pluginId.toDashedString());
  const PluginResult result = engine().setPluginState(laneArgument(info), pluginId, *block);
  // The two kinds of failure reach the caller differently: a state text that does not decode
  // throws above, while a refusal by the engine is logged and comes back as errorMessage in the
  // result object.
  if (!result.errorMessage.isEmpty())
    TSO_LOG(LogLevel::Error, "Failed to set plugin state for " + pluginId.toDashedString() + ": " + result.errorMessage);
  return pluginResultObject(info.Env(), result);
}

Napi::Value NapiFxrack::getPluginState(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "getPluginState");
  requireArguments(info, {Type::Lane, Type::String});
  return models::toNapiGetPluginStateResult(Napi::Object::New(info.Env()),
                                            engine().getPluginState(laneArgument(info), idArgument(info, 1)));
}

Napi::Value NapiFxrack::supplyParameterChangedCallback(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "supplyParameterChangedCallback");
  requireArguments(info, {Type::Function});
  // An instance holds one function at a time. The old reference is released first, and Persistent
  // then keeps the new function from being garbage collected while onParameterChanged may still
  // call it.
  parameterChangedCallback.Reset();
  parameterChangedCallback = Napi::Persistent(info[0].As<Napi::Function>());
  return info.Env().Null();
}
