#include "engine/addon/js_deliveries.h"

#include <algorithm>
#include <cstring>

namespace tessaro::audio_engine::addon {
namespace {

// The deliveries speak Node-API itself: node-addon-api turns a failed call into an exception and,
// in an environment that is going away, can end the process while it makes that exception.

// After a failed call of a delivery: the callback's own exception, or an error naming the failed
// call, is raised as uncaught, so that the application sees its fault whatever the runtime's policy
// for exceptions of thread-safe function callbacks. An environment that is going away (a worker
// being terminated) runs no JavaScript: there the raise fails and the delivery is dropped.
void raiseFailure(napi_env env) noexcept {
  const char* message = "a Node-API call failed";
  const napi_extended_error_info* info = nullptr;
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr && info->error_message != nullptr) {
    message = info->error_message;
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return;
  napi_value error = nullptr;
  if (pending) {
    if (napi_get_and_clear_last_exception(env, &error) != napi_ok) return;
  } else {
    napi_value text = nullptr;
    if (napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text) != napi_ok ||
        napi_create_error(env, nullptr, text, &error) != napi_ok) {
      return;
    }
  }
  napi_fatal_exception(env, error);
}

// callback(arguments...) with `this` undefined.
template <std::size_t count>
void callWith(napi_env env, napi_value callback, const napi_value (&arguments)[count]) noexcept {
  napi_value self = nullptr;
  napi_value result = nullptr;
  if (napi_get_undefined(env, &self) != napi_ok ||
      napi_call_function(env, self, callback, count, arguments, &result) != napi_ok) {
    raiseFailure(env);
  }
}

// An ArrayBuffer holding a copy of the bytes; null after a failure.
napi_value bufferOf(napi_env env, const void* bytes, std::size_t size) noexcept {
  void* data = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_arraybuffer(env, size, &data, &buffer) != napi_ok) return nullptr;
  if (size > 0) std::memcpy(data, bytes, size);
  return buffer;
}

bool setNumber(napi_env env, napi_value object, const char* name, double value) noexcept {
  napi_value number = nullptr;
  return napi_create_double(env, value, &number) == napi_ok &&
         napi_set_named_property(env, object, name, number) == napi_ok;
}

// The request object of the application's onStreamRequest; null after a failure.
napi_value requestObject(napi_env env, const streaming::BridgeRequest& request) noexcept {
  napi_value object = nullptr;
  napi_value op = nullptr;
  if (napi_create_object(env, &object) != napi_ok ||
      napi_create_string_utf8(env, streaming::BridgeRequest::kindName(request.kind), NAPI_AUTO_LENGTH, &op) !=
          napi_ok ||
      napi_set_named_property(env, object, "op", op) != napi_ok ||
      !setNumber(env, object, "track", static_cast<double>(request.track))) {
    return nullptr;
  }
  if (request.kind == streaming::BridgeRequest::read || request.kind == streaming::BridgeRequest::previewRead) {
    if (!setNumber(env, object, "id", static_cast<double>(request.id)) ||
        !setNumber(env, object, "offset", static_cast<double>(request.offset)) ||
        !setNumber(env, object, "count", static_cast<double>(request.count))) {
      return nullptr;
    }
  }
  if (request.kind == streaming::BridgeRequest::position &&
      !setNumber(env, object, "milliseconds", request.milliseconds)) {
    return nullptr;
  }
  return object;
}

}  // namespace

void deliverMessage(Napi::Env env, Napi::Function callback, FunctionContext*, EventItem* item) {
  const std::unique_ptr<EventItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  napi_value text = nullptr;
  if (napi_create_string_utf8(env, owned->text.data(), owned->text.size(), &text) != napi_ok) {
    raiseFailure(env);
    return;
  }
  if (owned->payload.empty()) {
    callWith(env, callback, {text});
    return;
  }
  const napi_value buffer = bufferOf(env, owned->payload.data(), owned->payload.size() * sizeof(float));
  if (buffer == nullptr) {
    raiseFailure(env);
    return;
  }
  callWith(env, callback, {text, buffer});
}

void deliverTelemetry(Napi::Env env, Napi::Function callback, FunctionContext*, TelemetryItem* item) {
  const std::unique_ptr<TelemetryItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  const napi_value buffer = bufferOf(env, owned->bytes.data(), owned->bytes.size());
  if (buffer == nullptr) {
    raiseFailure(env);
    return;
  }
  callWith(env, callback, {buffer});
}

void deliverStreamRequest(Napi::Env env, Napi::Function callback, FunctionContext*, StreamRequestItem* item) {
  const std::unique_ptr<StreamRequestItem> owned(item);
  if (env == nullptr || callback.IsEmpty()) return;
  const napi_value request = requestObject(env, owned->request);
  if (request == nullptr) {
    raiseFailure(env);
    return;
  }
  callWith(env, callback, {request});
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
  if (owned->done) {
    {
      const std::lock_guard lock(owned->done->mutex);
      owned->done->finished = std::max(owned->done->finished, owned->number);
    }
    owned->done->woken.notify_all();
  }
}

}  // namespace tessaro::audio_engine::addon
