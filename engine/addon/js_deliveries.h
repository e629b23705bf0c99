#pragma once
// What crosses from the engine's threads to the application's JavaScript thread, and the
// deliveries that hand each item to its callback there. Every item is freed by its delivery, also
// when the runtime drops it (no environment) while its function is torn down.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// How a thread waits for its work on the JavaScript thread: made once by the engine and shared with
// each item waited for, so that the waiting thread (the render thread in 'render' mode) neither
// allocates nor frees to wait and be woken.
struct JsWorkDone {
  std::mutex mutex;
  std::condition_variable woken;
  // The number of the last item waited for that ran or was dropped.
  std::uint64_t finished = 0;
};

struct JsThreadItem {
  std::function<void()> work;
  // Set for an item that a thread waits for, with the item's number.
  std::shared_ptr<JsWorkDone> done;
  std::uint64_t number = 0;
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
