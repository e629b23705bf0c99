// tso_audio_engine: the audio engine inside the application's process.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <napi.h>
#include <uv.h>

#include "addon-common/addon_registration.h"
#include "addon-common/x_error_handler.h"
#include "engine/addon/engine_object.h"
#include "engine/core/system/log.h"
#include "engine/core/threads/thread_names.h"
#include "engine/effects/fxrack_library.h"
#include "engine/video/export/driver/live_exports.h"
#include "engine/video/js/video_export_functions.h"

namespace tessaro::audio_engine::addon {
namespace {

// Far longer than an export takes to end once cancelled, whose longest wait is a GPU fence's.
constexpr auto kVideoExportsEndWithin = std::chrono::seconds(30);

// Ends the video exports of the process before it goes on to tear itself down; should one not end,
// the process ends at once with its status, rather than tear down what that export still uses.
void endVideoExports(int status) {
  if (video::LiveExports::endAll(kVideoExportsEndWithin)) return;
  core::log(core::LogLevel::warning, "a video export did not end with the process's exit: the process ends at once");
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// Only the main thread's environment runs on the process's default event loop: a worker that
// exits ends its own environment, not the process.
bool runsOnTheDefaultLoop(napi_env env) {
  uv_loop_t* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop == uv_default_loop();
}

Napi::Value createEngine(const Napi::CallbackInfo& info) {
  const auto env = info.Env();
  auto* constructor = env.GetInstanceData<Napi::FunctionReference>();
  return constructor->New({info[0], info[1], info[2], info[3]});
}

Napi::Value exitProcessNow(const Napi::CallbackInfo& info) {
  const int status = info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : 0;
  // Ends the process even when a shutdown below hangs.
  std::thread([status] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    _exit(status);
  }).detach();
  Engine::closeEngines(nullptr);
  endVideoExports(status);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

Napi::Value effectsAbiSize(const Napi::CallbackInfo& info) {
  const auto env = info.Env();
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "effectsAbiSize(path)");
  std::string error;
  const auto probe = effects::probeAbiSize(info[0].As<Napi::String>().Utf8Value(), error);
  if (!probe.loaded) throw Napi::Error::New(env, error);
  return Napi::Number::New(env, probe.size);
}

// A process (or worker) that ends with engines open, through process.exit() or an uncaught
// exception, closes its own engines first, as exitProcessNow does: their renders end and take their
// temporary files with them, and no engine thread runs on while the process tears down its statics.
// The process's exit then ends its video exports, those of JavaScript too.
void closeEnginesOnExit(Napi::Env env) {
  const Napi::Value process = env.Global().Get("process");
  if (!process.IsObject()) return;
  const Napi::Value on = process.As<Napi::Object>().Get("on");
  if (!on.IsFunction()) return;
  const auto closeEngines = Napi::Function::New(
      env,
      [](const Napi::CallbackInfo& info) {
        Engine::closeEngines(info.Env());
        if (runsOnTheDefaultLoop(info.Env())) {
          endVideoExports(info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : 0);
        }
        return info.Env().Undefined();
      },
      "closeEngines");
  on.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), closeEngines});
}

void logXError(int errorCode, int requestCode) {
  core::log(core::LogLevel::warning, "ignoring an X error (code " + std::to_string(errorCode) + ", request " +
                                         std::to_string(requestCode) + ")");
}

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
  core::installCrashHooks();
  ::addon::installNonFatalXErrorHandler(logXError);
  env.SetInstanceData(new Napi::FunctionReference(Napi::Persistent(Engine::defineClass(env))));
  exports.Set("createEngine", Napi::Function::New(env, createEngine, "createEngine"));
  exports.Set("exitProcessNow", Napi::Function::New(env, exitProcessNow, "exitProcessNow"));
  exports.Set("effectsAbiSize", Napi::Function::New(env, effectsAbiSize, "effectsAbiSize"));
  exports.Set("protocolVersion", Napi::Number::New(env, host::kProtocolVersion));
  auto features = Napi::Array::New(env, 2);
  features.Set(0u, "device");
  features.Set(1u, "video");
  exports.Set("features", features);
  video::addVideoExports(env, exports);
  closeEnginesOnExit(env);
  return exports;
}

}  // namespace
}  // namespace tessaro::audio_engine::addon

namespace {
Napi::Object registerModule(Napi::Env env, Napi::Object exports) {
  return tessaro::audio_engine::addon::initModule(env, exports);
}
}  // namespace

TSO_REGISTER_ADDON(registerModule)
