#pragma once
// The application's handle on one engine session: made by createEngine, posted messages to,
// closed in a fixed order. The garbage collector decides when the object itself goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <napi.h>

#include "engine/addon/js_deliveries.h"
#include "engine/host/session/session.h"

namespace tessaro::audio_engine::addon {

class Engine : public Napi::ObjectWrap<Engine> {
 public:
  static Napi::Function defineClass(Napi::Env env);
  explicit Engine(const Napi::CallbackInfo& info);
  ~Engine() override;

  // Shuts the open engines down, newest first: those made in the environment, or every one when it
  // is null (exitProcessNow).
  static void closeEngines(napi_env madeIn);
  void shutDown();
  void functionFinalized(std::uint32_t bit);

 private:
  Napi::Value post(const Napi::CallbackInfo& info);
  Napi::Value close(const Napi::CallbackInfo& info);
  Napi::Value streamingAnswer(const Napi::CallbackInfo& info);

  void send(std::string text, std::vector<float> payload);
  void postTelemetry(std::vector<std::uint8_t> bytes);
  void postStreamRequest(const streaming::BridgeRequest& request);
  void requestPump();
  void runOnJsThread(std::function<void()> work);
  void pump(const char* name);
  void tickLoop();
  template <typename Work>
  void guarded(const char* name, Work&& work);
  FunctionContext* contextFor(std::uint32_t bit) { return new FunctionContext{alive_, bit}; }
  void releaseFunctions();
  void releaseStreamingFunction();

  std::shared_ptr<Engine*> alive_;
  std::optional<MessageFunction> messageFunction_;
  std::optional<JsThreadFunction> jsThreadFunction_;
  std::optional<TelemetryFunction> telemetryFunction_;
  std::optional<StreamFunction> streamingFunction_;
  std::shared_ptr<streaming::StreamBridge> streamBridge_;
  std::atomic<bool> closing_{false};
  // The hand-shake of runOnJsThread and the number of the last item it posted.
  std::shared_ptr<JsWorkDone> jsWorkDone_ = std::make_shared<JsWorkDone>();
  std::uint64_t jsWorkPosted_ = 0;
  bool callerMode_ = false;
  bool hasEffects_ = false;
  std::thread tickThread_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool posted_ = false;
  std::unique_ptr<host::Session> session_;
  bool open_ = false;
  std::uint32_t finalized_ = 0;
};

}  // namespace tessaro::audio_engine::addon
