// Test add-on: drives the guarded worker through its success, failure and failed-completion paths,
// and counts live workers so that tests can see when completion deletes them.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "addon-common/addon_registration.h"
#include "util-addons/shared/safe_async_worker.h"

namespace {

using tessaro::util_addons::SafeAsyncWorker;
using tessaro::util_addons::SettleOnceDeferred;

// These statics belong to the loaded library, so every environment in the process that loads it
// shares them.
std::atomic<int> liveWorkers{0};
// Raised on entry to OnOK and OnError, before either can throw, so a failed completion is counted
// too.
std::atomic<int> completionCalls{0};
// Holds one worker at a time; deleteKeptWorker has to run before the next "suppressDestruct" run
// stores its own.
SafeAsyncWorker* keptWorker = nullptr;

// The mode string picks where a run fails. A mode that matches no branch, "suppressDestruct"
// included, resolves with "done".
class ProbeWorker : public SafeAsyncWorker {
 public:
  ProbeWorker(Napi::Env env, std::string mode, int workMs)
      : SafeAsyncWorker(env), mode_(std::move(mode)), workMs_(workMs), promise_(env) {
    ++liveWorkers;
  }
  ~ProbeWorker() override { --liveWorkers; }

  Napi::Promise promise() const { return promise_.Promise(); }

 protected:
  SettleOnceDeferred& CompletionPromise() override { return promise_; }

  void Execute() override {
    if (workMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(workMs_));
    if (mode_ == "setError") SetError("recorded failure");
    if (mode_ == "setEmptyError") SetError("");
    // "errorThrowsNapi" has to fail here as well, since OnError is reached only after failed work.
    if (mode_ == "executeThrows" || mode_ == "errorThrowsNapi") throw std::runtime_error("work failed on purpose");
    if (mode_ == "executeThrowsUnknown") throw 42;
  }

  void OnOK() override {
    ++completionCalls;
    if (mode_ == "okThrowsNapi") throw Napi::Error::New(Env(), "completion failed");
    if (mode_ == "okThrowsNative") throw std::logic_error("native completion failure");
    if (mode_ == "okThrowsUnknown") throw 7;
    if (mode_ == "okThrowsJavaScript") {
      // Leaves a pending JavaScript exception and an open promise without a C++ throw; the base
      // class finds the exception after OnOK returns and rejects with it.
      Napi::Error::New(Env(), "thrown into JavaScript").ThrowAsJavaScriptException();
      return;
    }
    promise_.Resolve(Napi::String::New(Env(), "done"));
    // The promise has settled by now, so the guard's Reject returns false and the caller still
    // sees "done".
    if (mode_ == "resolveThenThrow") throw std::runtime_error("after resolving");
  }

  void OnError(const Napi::Error& error) override {
    ++completionCalls;
    // The promise is then rejected with this error, not with the one from the work.
    if (mode_ == "errorThrowsNapi") throw Napi::Error::New(Env(), "rejection failed");
    promise_.Reject(error.Value());
  }

 private:
  std::string mode_;
  int workMs_;
  SettleOnceDeferred promise_;
};

Napi::Value runWorker(const Napi::CallbackInfo& info) {
  const std::string mode = info[0].As<Napi::String>();
  const int workMs = info.Length() > 1 ? info[1].As<Napi::Number>().Int32Value() : 0;
  auto* worker = new ProbeWorker(info.Env(), mode, workMs);
  Napi::Promise promise = worker->promise();
  if (mode == "suppressDestruct") {
    // Must come before the completion step, which reads the flag to decide whether to destroy the
    // worker.
    worker->SuppressDestruct();
    keptWorker = worker;
  }
  worker->Queue();
  return promise;
}

Napi::Value countLiveWorkers(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), liveWorkers.load());
}

Napi::Value countCompletionCalls(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), completionCalls.load());
}

Napi::Value deleteKeptWorker(const Napi::CallbackInfo& info) {
  // Call this after the worker has completed. Deleting null does nothing, so a repeated call has
  // no effect.
  delete keptWorker;
  keptWorker = nullptr;
  return info.Env().Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("runWorker", Napi::Function::New(env, runWorker));
  exports.Set("liveWorkers", Napi::Function::New(env, countLiveWorkers));
  exports.Set("completionCalls", Napi::Function::New(env, countCompletionCalls));
  exports.Set("deleteKeptWorker", Napi::Function::New(env, deleteKeptWorker));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
