/*
 * Rebuilds the stored plug-in list off the JavaScript thread and resolves a promise with the
 * filtered result. The constructor reads the call's arguments while they are still valid, Execute
 * updates the list under a process-wide lock and keeps the wanted descriptions in a member, and
 * OnOKSafe converts them for JavaScript.
 */
#include "effects/js/async_plugin_lister.h"

#include <mutex>

#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/napi_argument_log.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"

namespace {

using tessaro::LogLevel;

// Concurrent listers rewrite the list file one after the other.
std::mutex listerMutex;

}  // namespace

AsyncPluginLister::AsyncPluginLister(const Napi::CallbackInfo& info, const juce::File& directory)
    : FxrackSafeAsyncWorker(info.Env()), directory(directory), deferred(Napi::Promise::Deferred::New(info.Env())) {
  TSO_LOG(LogLevel::Info, "Requested plugin scan: " + tessaro::formatNapiArgs(info));
  // A missing or wrongly typed argument is only logged: the scan still runs, with clearFirst false
  // or files empty.
  if (info.Length() > 0 && info[0].IsBoolean())
    clearFirst = info[0].As<Napi::Boolean>().Value();
  else
    TSO_LOG(LogLevel::Error, "AsyncPluginListScanner first argument should be a boolean");
  if (info.Length() == 2) {
    if (info[1].IsArray())
      files = tessaro::FxrackModels::parseFileArrayArgument(info[1].As<Napi::Array>());
    else
      TSO_LOG(LogLevel::Error,
              "AsyncPluginListScanner second argument should be a string array " + tessaro::formatNapiValue(info[1]));
  }
}

void AsyncPluginLister::Execute() {
  if (juce::MessageManager::existsAndIsCurrentThread()) {
    SetError("Execute called from main thread");
    return;
  }
  {
    // One lock spans clearing and relisting, so no other lister's update falls between the two
    // steps.
    const std::lock_guard lock(listerMutex);
    PluginList list(directory);
    if (clearFirst) {
      list.getList().clear();
      // Clearing the list leaves its blacklist in place, so that is emptied separately.
      list.getList().clearBlacklistedFiles();
    }
    list.listVst3PluginsWithoutOpening(files);
  }
  PluginList list(directory);
  plugins = list.getPlugins(PluginList::getLoopCloudPluginFilter());
}

void AsyncPluginLister::OnOKSafe() {
  Napi::Array result = tessaro::FxrackModels::pluginDescriptionsToJs(Env(), plugins);
  TSO_LOG(LogLevel::Info, "Plugin list scan succeeded");
  deferred.Resolve(result);
}

void AsyncPluginLister::OnErrorSafe(const Napi::Error& error) {
  // The message may hold bytes that are not canonical UTF-8, which loggableText escapes; the
  // caller still gets the original error value.
  TSO_LOG(LogLevel::Error, "Plugin list scan failed with error; " + tessaro::loggableText(error.Message()));
  deferred.Reject(error.Value());
}
