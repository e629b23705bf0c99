// Test add-on: fxrack's guarded calls into JavaScript and its asynchronous worker's guarded
// completion, driven from JavaScript with bodies that throw what a real callback or completion can.
#include <stdexcept>
#include <string>

#include "addon-common/addon_registration.h"
#include "effects/foundation/logging/logger.h"
#include "effects/js/fxrack_async_worker.h"
#include "effects/js/shutdown_guard.h"

namespace {

// The probe's own logger (each add-on carries its own), written to the file given.
Napi::Value logTo(const Napi::CallbackInfo& info) {
  tessaro::Logger::Initialize(info[0].As<Napi::String>().Utf8Value(), tessaro::LogLevel::Trace, 0, false, true, false);
  return info.Env().Undefined();
}

// (mode, callback): "call" calls the callback inside the guard, "native" and "unknown" throw a
// standard exception or an int there, "shutdown" does the call with the shutdown flag set.
Napi::Value guardedCall(const Napi::CallbackInfo& info) {
  const std::string mode = info[0].As<Napi::String>();
  const Napi::Function callback = info[1].As<Napi::Function>();
  if (mode == "shutdown") tessaro::shutdownInProgress.exchange(true);
  tessaro::tryNapiCall("probe callback", [&] {
    if (mode == "native") throw std::runtime_error("native failure");
    if (mode == "unknown") throw 42;
    callback.Call(info.Env().Undefined(), {});
  });
  tessaro::shutdownInProgress.exchange(false);
  return info.Env().Undefined();
}

class ThrowingCompletion : public FxrackSafeAsyncWorker {
 public:
  ThrowingCompletion(Napi::Env env, std::string mode) : FxrackSafeAsyncWorker(env), mode_(std::move(mode)) {}

 protected:
  void Execute() override {
    if (mode_.rfind("error", 0) == 0) throw std::runtime_error("work failed");
  }
  void OnOKSafe() override { fail(); }
  void OnErrorSafe(const Napi::Error&) override { fail(); }

 private:
  void fail() {
    if (mode_.find("napi") != std::string::npos) throw Napi::Error::New(Env(), "completion failed");
    if (mode_.find("native") != std::string::npos) throw std::logic_error("completion failed");
    throw 7;
  }
  std::string mode_;
};

// (mode): "ok-" or "error-" (which completion runs) then "napi", "native" or "unknown" (what it
// throws). Nothing settles; the log tells what the guard caught.
Napi::Value throwingCompletion(const Napi::CallbackInfo& info) {
  (new ThrowingCompletion(info.Env(), info[0].As<Napi::String>()))->Queue();
  return info.Env().Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("logTo", Napi::Function::New(env, logTo));
  exports.Set("guardedCall", Napi::Function::New(env, guardedCall));
  exports.Set("throwingCompletion", Napi::Function::New(env, throwingCompletion));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
