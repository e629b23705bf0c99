/*
 * Lets JavaScript choose the plug-in scan directory, run a scan there, and read or repair what the
 * scan left behind. The functions share no open list, only the directory setting, which
 * getPluginScanDir looks up anew for each call, so a changed setting takes effect with the next
 * one. startPluginScan works on the JavaScript thread and reports progress through a callback
 * before it returns, while getPluginList hands its work to a queued worker and returns a promise.
 * Arguments are checked before they are converted, and the checks rely on throwArgumentError not
 * returning.
 */
#include "effects/js/plugin_list_functions.h"

#include <cmath>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/async_plugin_lister.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"
#include "effects/pluginhost/pluginlist/plugin_scanner.h"

namespace tessaro::fxjs {
namespace {

juce::String countText(int expected) { return "Wrong number of arguments, expected " + juce::String(expected); }

// The index counts from zero: typeText(1, "Function") speaks of the second argument.
juce::String typeText(int index, const char* typeName) {
  return "Wrong argument type received for argument index " + juce::String(index) + ", expected type " + typeName;
}

Napi::String text(Napi::Env env, const juce::String& value) { return Napi::String::New(env, value.toStdString()); }

// The scan's progress as the JavaScript callback receives it, called inside the scan.
void forwardProgress(Napi::Env env, const Napi::Function& callback, const juce::String& formatName,
                     const juce::String& pluginName, int index, int count, const juce::String& typeName) {
  // A fraction from index and count: 1 of 8 gives 0.125, which the report carries as it is. The
  // log line shows 12%, as nearbyint by default rounds 12.5 to the even neighbour. A count of 0
  // gives no finite value, and converting that to int would be undefined, so the log then shows
  // 0%.
  const float progress = float(index) / float(count);
  const float percent = std::nearbyint(progress * 100.0f);
  TSO_LOG(LogLevel::Info,
          "Scan: " + juce::String(std::isfinite(percent) ? int(percent) : 0) + "%" + " - " + pluginName);
  // The whole scan runs inside one JavaScript call, so without this scope the handles of every
  // report would pile up until the scan ended.
  Napi::HandleScope scope(env);
  Napi::Object report = Napi::Object::New(env);
  report.Set("pluginFormat", text(env, formatName));
  report.Set("plugin", text(env, pluginName));
  report.Set("progress", Napi::Number::New(env, progress));
  report.Set("pluginIndex", Napi::Number::New(env, index));
  report.Set("numPlugins", Napi::Number::New(env, count));
  if (typeName.isNotEmpty()) report.Set("typeName", text(env, typeName));
  callback.Call(env.Undefined(), {report});
}

// Found once, while the add-on loads: the application-data folder is created then when it is
// missing, whether or not a plug-in call follows, and the default stays the same for the life of the
// add-on. The "Plugins" folder itself is not created.
const juce::File defaultScanDirectory = defaultPluginScanDirectory();

}  // namespace

juce::File getPluginScanDir() {
  const juce::File configured = pluginScanDirectory().get();
  // An empty File stands for "not configured" and leads to the default, with a warning on each
  // such call.
  if (configured != juce::File()) return configured;
  const juce::File fallback = defaultScanDirectory;
  TSO_LOG(LogLevel::Warn, "Using default plugin scan directory: '" + fallback.getFullPathName() + "'");
  return fallback;
}

Napi::Value setPluginScannerDirectory(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "setPluginScannerDirectory");
  if (info.Length() < 1) throwArgumentError(info, countText(1));
  if (!info[0].IsString()) throwArgumentError(info, typeText(0, "String"));
  pluginScanDirectory().set(
      tessaro::pathFileOrMissing(tessaro::jsText(info[0].As<Napi::String>()), "setPluginScannerDirectory"));
  return info.Env().Null();
}

Napi::Value startPluginScan(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "startPluginScan");
  const std::size_t count = info.Length();
  if (count < 2) throwArgumentError(info, countText(2));
  if (!info[0].IsBoolean()) throwArgumentError(info, typeText(0, "Bool"));
  if (!info[1].IsFunction()) throwArgumentError(info, typeText(1, "Function"));
  // The two optional arguments may be undefined as well as left out, so (true, callback,
  // undefined, 5) passes the limit without folders. null is refused.
  if (count >= 3 && !info[2].IsUndefined() && !info[2].IsArray()) throwArgumentError(info, typeText(2, "Array"));
  if (count >= 4 && !info[3].IsUndefined() && !info[3].IsNumber()) throwArgumentError(info, typeText(3, "Number"));

  const bool rescan = info[0].As<Napi::Boolean>().Value();
  const std::vector<juce::File> folders =
      count >= 3 && info[2].IsArray() ? FxrackModels::parseFileArrayArgument(info[2].As<Napi::Array>())
                                      : std::vector<juce::File>();
  // Int32Value drops the fraction, so 2.9 becomes 2.
  const int maxPlugins = count >= 4 && info[3].IsNumber() ? info[3].As<Napi::Number>().Int32Value() : 0;

  const Napi::Env env = info.Env();
  const Napi::Function callback = info[1].As<Napi::Function>();
  PluginScanner scanner;
  // The lambda holds the callback as a plain handle, not a persistent reference. That is enough
  // because startScan gives its result before this function returns; a scan that outlived the call
  // would need a reference.
  scanner.progressCallback = [env, callback](const juce::String& formatName, const juce::String& pluginName,
                                             int index, int total, const juce::String& typeName) {
    forwardProgress(env, callback, formatName, pluginName, index, total, typeName);
  };
  scanner.finishedCallback = [] { TSO_LOG(LogLevel::Info, "Scan: done"); };
  const PluginList::ScanResult result = scanner.startScan(getPluginScanDir(), folders, rescan, maxPlugins);

  Napi::Object object = Napi::Object::New(env);
  object.Set("finished", Napi::Boolean::New(env, result.finished));
  object.Set("numFilesPassed", Napi::Number::New(env, result.numFilesPassed));
  return object;
}

Napi::Value removeDeadMansPedalFile(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "removeDeadMansPedalFile");
  const juce::File directory = getPluginScanDir();
  if (Logger::IsEnabled(LogLevel::Info))
    TSO_LOG(LogLevel::Info, "\"" + PluginList(directory).getDeadMansPedalFile().getFullPathName() + "\"");
  const juce::File marker = PluginList(directory).getDeadMansPedalFile();
  marker.deleteFile();
  // The answer tells whether the file is gone, not whether this call deleted it, so it is also
  // true when there was none.
  return Napi::Boolean::New(info.Env(), !marker.exists());
}

Napi::Value clearBlackListedPlugins(const Napi::CallbackInfo& info) {
  PluginList list(getPluginScanDir());
  list.getList().clearBlacklistedFiles();
  // The list is a local object, so without saving, the cleared blacklist would be lost on return.
  list.savePluginList();
  return info.Env().Null();
}

Napi::Value getPluginList(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "getPluginList");
  // The directory is looked up now, not when the worker runs. A queued Napi worker deletes itself
  // after completion, so nothing here frees it.
  auto* worker = new AsyncPluginLister(info, getPluginScanDir());
  const Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value getPluginListWithoutScanning(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "getPluginListWithoutScanning");
  // Opens the list on the calling thread, so JavaScript waits for it, unlike in getPluginList.
  return FxrackModels::pluginDescriptionsToJs(info.Env(), PluginList(getPluginScanDir()).getPlugins());
}

Napi::Value getBlackListedPlugins(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "getBlackListedPlugins");
  const juce::StringArray blacklist = PluginList(getPluginScanDir()).getBlacklistedFiles();
  Napi::Array array = Napi::Array::New(info.Env(), std::size_t(blacklist.size()));
  for (int i = 0; i < blacklist.size(); ++i) array.Set(std::uint32_t(i), text(info.Env(), blacklist[i]));
  return array;
}

}  // namespace tessaro::fxjs
