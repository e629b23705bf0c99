#pragma once
// What crosses from the engine's threads to the application's JavaScript thread, and the
// deliveries that hand each item to its callback there. Every item is freed by its delivery, also
// when the runtime drops it (no environment) while its function is torn down.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "engine/streaming/bridge/bridge_request.h"

namespace tessaro::audio_engine::addon {

class Engine;

// Context of each thread-safe function: the engine while it lives, and the function's bit.
struct FunctionContext {
  std::shared_ptr<Engine*> alive;
  std::uint32_t bit = 0;
};

struct EventItem {
  std::string text;
  std::vector<float> payload;
};

struct TelemetryItem {
  std::vector<std::uint8_t> bytes;
};

struct StreamRequestItem {
  streaming::BridgeRequest request;
};

struct JsThreadItem {
  std::function<void()> work;
  std::shared_ptr<std::promise<void>> done;
};

void deliverMessage(Napi::Env env, Napi::Function callback, FunctionContext* context, EventItem* item);
void deliverTelemetry(Napi::Env env, Napi::Function callback, FunctionContext* context, TelemetryItem* item);
void deliverStreamRequest(Napi::Env env, Napi::Function callback, FunctionContext* context,
                          StreamRequestItem* item);
void runJsThreadItem(Napi::Env env, Napi::Function callback, FunctionContext* context, JsThreadItem* item);

using MessageFunction = Napi::TypedThreadSafeFunction<FunctionContext, EventItem, deliverMessage>;
using TelemetryFunction = Napi::TypedThreadSafeFunction<FunctionContext, TelemetryItem, deliverTelemetry>;
using StreamFunction = Napi::TypedThreadSafeFunction<FunctionContext, StreamRequestItem, deliverStreamRequest>;
using JsThreadFunction = Napi::TypedThreadSafeFunction<FunctionContext, JsThreadItem, runJsThreadItem>;

}  // namespace tessaro::audio_engine::addon
