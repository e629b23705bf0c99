// fxrack's module initialisation: the JavaScript thread becomes JUCE's message thread, then the
// module functions and classes are set on the exports.
#include <napi.h>

#include <juce_events/juce_events.h>

#include "addon-common/addon_registration.h"
#include "addon-common/x_error_handler.h"
#include "effects/js/addon_environments.h"
#include "effects/foundation/logging/logger.h"
#include "effects/js/audio_decoding_functions.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/module_functions.h"
#include "effects/js/napi_playback.h"
#include "effects/js/plugin_list_functions.h"
#include "effects/js/shutdown_guard.h"

namespace {

using tessaro::LogLevel;

// Only logs and returns. Code 3 with request 20, for instance, gives one warning line that holds
// both numbers.
void logXError(int errorCode, int requestCode) {
  TSO_LOG(LogLevel::Warn,
          "Ignoring an X error (code " + juce::String(errorCode) + ", request " + juce::String(requestCode) + ")");
}

// The name is used twice: as the property on the exports and as the function's own name, which
// JavaScript shows in stack traces.
void setFunction(Napi::Env env, Napi::Object exports, const char* name, Napi::Function::Callback callback) {
  exports.Set(name, Napi::Function::New(env, callback, name));
}

// The cleanup hook is added after the exports, so an export that throws leaves no hook behind. The
// hook receives the environment as its data pointer, since a lambda that is converted to a C
// callback cannot capture it.
Napi::Object Init(Napi::Env env, Napi::Object exports) {
  TSO_LOG(LogLevel::Debug, "Initializing fxrack");
  // The shutdown flag is cleared only when registerEnvironment returns true; otherwise a shutdown
  // already under way stays marked.
  if (tessaro::fxjs::registerEnvironment(env)) tessaro::shutdownInProgress.exchange(false);
  TSO_LOG(LogLevel::Debug, "Threading configured");
  // Before JUCE opens the display for an editor window: its X errors must not end the process.
  if (addon::installNonFatalXErrorHandler(logXError)) TSO_LOG(LogLevel::Debug, "Non-fatal X error handler installed");

  namespace fx = tessaro::fxjs;
  // These functions sit on the module itself, so a script can call them without creating an object
  // of the classes set further down.
  setFunction(env, exports, "setPluginScannerDirectory", fx::setPluginScannerDirectory);
  setFunction(env, exports, "startPluginScan", fx::startPluginScan);
  setFunction(env, exports, "removeDeadMansPedalFile", fx::removeDeadMansPedalFile);
  setFunction(env, exports, "clearBlackListedPlugins", fx::clearBlackListedPlugins);
  setFunction(env, exports, "getPluginList", fx::getPluginList);
  setFunction(env, exports, "getPluginListWithoutScanning", fx::getPluginListWithoutScanning);
  setFunction(env, exports, "getBlackListedPlugins", fx::getBlackListedPlugins);
  setFunction(env, exports, "handleEvents", fx::handleEvents);
  setFunction(env, exports, "setMultiEffect", fx::setMultiEffect);
  setFunction(env, exports, "getAudioFileInfo", fx::getAudioFileInfo);
  setFunction(env, exports, "decodeAudio", fx::decodeAudio);
  setFunction(env, exports, "decodeFullAudio", fx::decodeFullAudio);
  setFunction(env, exports, "decodeFullAudioBuffer", fx::decodeFullAudioBuffer);
  setFunction(env, exports, "initializeLog", fx::initializeLog);
  setFunction(env, exports, "exitProcessNow", fx::exitProcessNow);
  setFunction(env, exports, "shutdownAndExit", fx::shutdownAndExit);
  setFunction(env, exports, "setExitProcessOnEnvCleanup", fx::setExitProcessOnEnvCleanup);
  NapiFxrack::Init(env, exports);
  NapiPlayback::Init(env, exports);
  TSO_LOG(LogLevel::Debug, "Exports build");

  // Without the hook the module still works; nothing is reported.
  napi_add_env_cleanup_hook(
      env, [](void* ending) { tessaro::fxjs::onEnvironmentCleanup(static_cast<napi_env>(ending)); }, napi_env(env));
  return exports;
}

}  // namespace

// Init has internal linkage through the unnamed namespace, so its registration has to stand in
// this source file.
TSO_REGISTER_ADDON(Init)
