#include "engine/addon/js_deliveries.h"

#include <cstring>
#include <exception>

namespace tessaro::audio_engine::addon {
namespace {

// Runs one delivery. What it throws (the application's callback threw, or a Node-API call failed)
// is raised as an uncaught exception, so that the application sees its own fault whatever the
// runtime's policy for exceptions of thread-safe function callbacks. An environment that is going
// away (a worker being terminated) runs no JavaScript any more: there the raise fails and the
// delivery is dropped. Nothing leaves: a throw here would end the process.
template <typename Deliver>
void deliverRaisingUncaught(napi_env env, Deliver&& deliver) noexcept {
  try {
    try {
      deliver();
    } catch (const Napi::Error& error) {
      if (!error.IsEmpty()) napi_fatal_exception(env, error.Value());
    } catch (const std::exception& error) {
      napi_fatal_exception(env, Napi::Error::New(env, error.what()).Value());
    }
  } catch (...) {
    // The error itself could not be made: the environment is going away.
  }
}

}  // namespace

void deliverMessage(Napi::Env env, Napi::Function callback, FunctionContext*, EventItem* item) {
  const std::unique_ptr<EventItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  deliverRaisingUncaught(env, [&] {
    const auto text = Napi::String::New(env, owned->text);
    if (owned->payload.empty()) {
      callback.Call(env.Undefined(), {text});
      return;
    }
    auto buffer = Napi::ArrayBuffer::New(env, owned->payload.size() * sizeof(float));
    std::memcpy(buffer.Data(), owned->payload.data(), buffer.ByteLength());
    callback.Call(env.Undefined(), {text, buffer});
  });
}

void deliverTelemetry(Napi::Env env, Napi::Function callback, FunctionContext*, TelemetryItem* item) {
  const std::unique_ptr<TelemetryItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  deliverRaisingUncaught(env, [&] {
    auto buffer = Napi::ArrayBuffer::New(env, owned->bytes.size());
    if (!owned->bytes.empty()) std::memcpy(buffer.Data(), owned->bytes.data(), owned->bytes.size());
    callback.Call(env.Undefined(), {buffer});
  });
}

void deliverStreamRequest(Napi::Env env, Napi::Function callback, FunctionContext*, StreamRequestItem* item) {
  const std::unique_ptr<StreamRequestItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  deliverRaisingUncaught(env, [&] {
    const auto& request = owned->request;
    auto object = Napi::Object::New(env);
    object.Set("op", streaming::BridgeRequest::kindName(request.kind));
    object.Set("track", Napi::Number::New(env, static_cast<double>(request.track)));
    if (request.kind == streaming::BridgeRequest::read || request.kind == streaming::BridgeRequest::previewRead) {
      object.Set("id", Napi::Number::New(env, static_cast<double>(request.id)));
      object.Set("offset", Napi::Number::New(env, static_cast<double>(request.offset)));
      object.Set("count", Napi::Number::New(env, static_cast<double>(request.count)));
    }
    if (request.kind == streaming::BridgeRequest::position) {
      object.Set("milliseconds", Napi::Number::New(env, request.milliseconds));
    }
    callback.Call(env.Undefined(), {object});
  });
}

void runJsThreadItem(Napi::Env env, Napi::Function, FunctionContext*, JsThreadItem* item) {
  const std::unique_ptr<JsThreadItem> owned(item);
  if (env != nullptr && owned->work) {
    try {
      owned->work();
    } catch (...) {
      // The guarded calls have reported what they could.
    }
  }
  // A waiting thread wakes whether or not the work ran.
  if (owned->done) owned->done->set_value();
}

}  // namespace tessaro::audio_engine::addon
