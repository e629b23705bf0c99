#pragma once
// fxrack's module functions that configure the process, pump its message queue and end it.
#include <napi.h>

namespace tessaro::fxjs {

Napi::Value initializeLog(const Napi::CallbackInfo& info);
Napi::Value setMultiEffect(const Napi::CallbackInfo& info);
Napi::Value handleEvents(const Napi::CallbackInfo& info);
[[noreturn]] Napi::Value shutdownAndExit(const Napi::CallbackInfo& info);
[[noreturn]] Napi::Value exitProcessNow(const Napi::CallbackInfo& info);
Napi::Value setExitProcessOnEnvCleanup(const Napi::CallbackInfo& info);

// Dispatches pending messages of the message thread for at most 0.1 s.
void dispatchPendingMessages();
// Registered on each environment: the main one's end (or the last one's) silences audio and shuts
// the add-on down; a worker's end stops only that environment's playback.
void onEnvironmentCleanup(napi_env env);

}  // namespace tessaro::fxjs
