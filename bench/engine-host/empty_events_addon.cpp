// The peer of the engine's headless round trips: a thread of its own calls a thread-safe function
// with no payload as many times as asked, and JavaScript counts the calls. What remains is the cost
// of one event crossing into the JavaScript thread, which every answer of the engine pays too.
#include <napi.h>

#include <cstdint>
#include <thread>

#include "addon-common/addon_registration.h"

namespace {

// fire(count, onEvent): onEvent() runs count times on the JavaScript thread; returns at once.
Napi::Value fire(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() != 2 || !info[0].IsNumber() || !info[1].IsFunction()) {
    throw Napi::TypeError::New(env, "fire(count, onEvent)");
  }
  const std::int64_t count = info[0].As<Napi::Number>().Int64Value();
  if (count < 0) throw Napi::RangeError::New(env, "count must not be negative");
  Napi::ThreadSafeFunction events =
      Napi::ThreadSafeFunction::New(env, info[1].As<Napi::Function>(), "empty events", 0, 1);
  std::thread([events, count]() mutable {
    for (std::int64_t i = 0; i < count; ++i) events.BlockingCall();
    events.Release();
  }).detach();
  return env.Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("fire", Napi::Function::New(env, fire, "fire"));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
