// Test add-on: drives the shared SafeAsyncWorker through its success, failure and guarded paths,
// shows what the shared view reader finds in a value, throws from a call whose environment its
// callback ended, and tells on standard output when environment end watches stop.
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "addon-common/addon_registration.h"
#include "addon-common/environment_end.h"
#include "addon-common/safe_async_worker.h"
#include "addon-common/view_bytes.h"

namespace {

enum class Outcome { resolve, executeThrows, completionThrowsNapi, completionThrowsNative };

class ProbeWorker : public SafeAsyncWorker {
 public:
  ProbeWorker(Napi::Env env, Outcome outcome)
      : SafeAsyncWorker(env), outcome_(outcome), deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    if (outcome_ == Outcome::executeThrows) throw std::runtime_error("work failed on purpose");
  }

  void OnOKSafe() override {
    if (outcome_ == Outcome::completionThrowsNapi) throw Napi::Error::New(Env(), "completion failed");
    if (outcome_ == Outcome::completionThrowsNative) throw std::logic_error("completion failed");
    deferred_.Resolve(Napi::String::New(Env(), "done"));
  }

  void OnErrorSafe(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Outcome outcome_;
  Napi::Promise::Deferred deferred_;
};

Napi::Value runWorker(const Napi::CallbackInfo& info) {
  const std::string mode = info[0].As<Napi::String>();
  Outcome outcome = Outcome::resolve;
  if (mode == "executeThrows") outcome = Outcome::executeThrows;
  if (mode == "completionThrowsNapi") outcome = Outcome::completionThrowsNapi;
  if (mode == "completionThrowsNative") outcome = Outcome::completionThrowsNative;
  auto* worker = new ProbeWorker(info.Env(), outcome);
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

// {bytes: the view's bytes as an array, shared, copied: whether the snapshot is a copy}.
Napi::Value viewBytes(const Napi::CallbackInfo& info) {
  const addon::ViewBytes view = addon::viewBytesOf(info[0]);
  std::vector<std::uint8_t> copy;
  const std::span<const std::uint8_t> snapshot = addon::snapshotOf(view, copy);
  Napi::Array bytes = Napi::Array::New(info.Env(), snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) bytes.Set(std::uint32_t(i), snapshot[i]);
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("bytes", bytes);
  result.Set("shared", view.shared);
  result.Set("copied", !snapshot.empty() && snapshot.data() != view.data);
  return result;
}

// Calls its argument, then throws: when the callback ended its worker thread, the exception can no
// longer be thrown into JavaScript.
Napi::Value callThenThrow(const Napi::CallbackInfo& info) {
  info[0].As<Napi::Function>().Call({});
  throw Napi::Error::New(info.Env(), "thrown after the callback");
}

// The watches made by watchEnd, by label; one map per environment (its instance data).
using Watches = std::map<std::string, std::unique_ptr<addon::EnvironmentEndWatch>>;

// watchEnd(label): a watch that prints "stopped <label>" when it stops.
Napi::Value watchEnd(const Napi::CallbackInfo& info) {
  const std::string label = info[0].As<Napi::String>();
  auto* watches = info.Env().GetInstanceData<Watches>();
  (*watches)[label] = std::make_unique<addon::EnvironmentEndWatch>(info.Env(), [label] {
    std::printf("stopped %s\n", label.c_str());
    std::fflush(stdout);
  });
  return info.Env().Undefined();
}

// forgetWatch(label): destroys the watch, which then never stops.
Napi::Value forgetWatch(const Napi::CallbackInfo& info) {
  info.Env().GetInstanceData<Watches>()->erase(info[0].As<Napi::String>());
  return info.Env().Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  env.SetInstanceData(new Watches);
  exports.Set("watchEnd", Napi::Function::New(env, watchEnd));
  exports.Set("forgetWatch", Napi::Function::New(env, forgetWatch));
  exports.Set("callThenThrow", Napi::Function::New(env, callThenThrow));
  exports.Set("runWorker", Napi::Function::New(env, runWorker));
  exports.Set("viewBytes", Napi::Function::New(env, viewBytes));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
