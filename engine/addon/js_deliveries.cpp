#include "engine/addon/js_deliveries.h"

#include <cstring>

namespace tessaro::audio_engine::addon {

void deliverMessage(Napi::Env env, Napi::Function callback, FunctionContext*, EventItem* item) {
  const std::unique_ptr<EventItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  const auto text = Napi::String::New(env, owned->text);
  if (owned->payload.empty()) {
    callback.Call(env.Undefined(), {text});
    return;
  }
  auto buffer = Napi::ArrayBuffer::New(env, owned->payload.size() * sizeof(float));
  std::memcpy(buffer.Data(), owned->payload.data(), buffer.ByteLength());
  callback.Call(env.Undefined(), {text, buffer});
}

void deliverTelemetry(Napi::Env env, Napi::Function callback, FunctionContext*, TelemetryItem* item) {
  const std::unique_ptr<TelemetryItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  auto buffer = Napi::ArrayBuffer::New(env, owned->bytes.size());
  if (!owned->bytes.empty()) std::memcpy(buffer.Data(), owned->bytes.data(), owned->bytes.size());
  callback.Call(env.Undefined(), {buffer});
}

void deliverStreamRequest(Napi::Env env, Napi::Function callback, FunctionContext*, StreamRequestItem* item) {
  const std::unique_ptr<StreamRequestItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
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
