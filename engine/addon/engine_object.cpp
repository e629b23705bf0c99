/*
 * Wraps one host session as a JavaScript object and carries data between the session's threads and
 * JavaScript. Posted text goes straight into the session. Messages, telemetry and stream requests
 * come back as heap items queued on thread-safe functions, and each item is freed by its delivery
 * or by the sender whose call failed. In caller mode a tick thread decides when to queue a pump of
 * the session on the JavaScript thread; otherwise only effect window messages are sent there.
 * Shutdown runs once, whether started by close, the destructor, closeEngines or a finalized
 * function, and its order keeps threads from waiting on each other.
 */
#include "engine/addon/engine_object.h"

#include <algorithm>
#include <chrono>

#include "engine/addon/session_options_reader.h"
#include "engine/addon/streaming_answer_reader.h"
#include "engine/core/system/exception_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/effects/fxrack_library.h"

namespace tessaro::audio_engine::addon {
namespace {

// Each thread-safe function has its own bit in finalized_, so the values must stay distinct powers
// of two: 5 means that the message and telemetry functions are gone.
constexpr std::uint32_t kMessageBit = 1;
constexpr std::uint32_t kJsThreadBit = 2;
constexpr std::uint32_t kTelemetryBit = 4;
constexpr std::uint32_t kStreamingBit = 8;
// The longest one bridge request waits for its answer.
constexpr double kStreamAnswerSeconds = 2.0;

// The open engines in the order they were made. Engines made in worker threads share it with the
// main thread's, hence the lock.
std::mutex liveEnginesMutex;
// The vector is never freed, so it stays usable while static objects are destroyed. Hold
// liveEnginesMutex while using it.
std::vector<Engine*>& liveEngines() {
  static auto* engines = new std::vector<Engine*>;
  return *engines;
}

// May run after the engine is gone: the shared alive pointer is then null and only the context is
// freed.
void onFunctionFinalized(Napi::Env, void*, FunctionContext* context) {
  const std::unique_ptr<FunctionContext> owned(context);
  if (Engine* engine = *owned->alive) engine->functionFinalized(owned->bit);
}

// An explicit null is refused; only leaving the argument out counts as absent.
bool absentOrFunction(const Napi::Value& value) { return value.IsUndefined() || value.IsFunction(); }

}  // namespace

Napi::Function Engine::defineClass(Napi::Env env) {
  return DefineClass(env, "Engine",
                     {InstanceMethod("post", &Engine::post), InstanceMethod("close", &Engine::close),
                      InstanceMethod("streamingAnswer", &Engine::streamingAnswer)});
}

Engine::Engine(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<Engine>(info), alive_(std::make_shared<Engine*>(this)) {
  // A constructor that throws runs no destructor: the thread-safe functions made so far must not
  // find this object when they are finalized later.
  struct ForgottenOnThrow {
    std::shared_ptr<Engine*> alive;
    bool constructed = false;
    ~ForgottenOnThrow() {
      if (!constructed) *alive = nullptr;
    }
  } forgotten{alive_};
  const auto env = info.Env();
  if (!(info[0].IsObject() || info[0].IsFunction()) || !info[1].IsFunction() || !absentOrFunction(info[2]) ||
      !absentOrFunction(info[3])) {
    throw Napi::TypeError::New(env, "createEngine(options, onMessage, onTelemetry?, onStreamRequest?)");
  }
  auto options = parseSessionOptions(info[0].As<Napi::Object>());
  if (info[3].IsFunction()) {
    // Queue size 0 means no limit, so a request is not refused because earlier ones are still
    // waiting.
    streamingFunction_ = StreamFunction::New(env, info[3].As<Napi::Function>(), "tso-audio-engine streaming", 0, 1,
                                             contextFor(kStreamingBit), onFunctionFinalized);
    // An unreferenced function does not keep the event loop running. The message function stays
    // referenced, so an open engine keeps the process alive.
    streamingFunction_->Unref(env);
    try {
      streamBridge_ = std::make_shared<streaming::StreamBridge>(
          [this](const streaming::BridgeRequest& request) { postStreamRequest(request); }, kStreamAnswerSeconds);
    } catch (const std::exception& error) {
      releaseStreamingFunction();
      throw Napi::Error::New(env, error.what());
    }
    options.streamBridge = streamBridge_;
  }
  callerMode_ = options.messageThread == host::kCallerThread;
  hasEffects_ = options.effects.has_value();

  // With 256 messages waiting, the next send blocks its thread until JavaScript catches up.
  messageFunction_ = MessageFunction::New(env, info[1].As<Napi::Function>(), "tso-audio-engine", 256, 1,
                                          contextFor(kMessageBit), onFunctionFinalized);
  jsThreadFunction_ =
      JsThreadFunction::New(env, "tso-audio-engine js thread", 16, 1, contextFor(kJsThreadBit), onFunctionFinalized);
  jsThreadFunction_->Unref(env);
  if (info[2].IsFunction()) {
    // Holds two waiting items; a third is refused and dropped, so slow JavaScript loses telemetry
    // instead of delaying the sender.
    telemetryFunction_ = TelemetryFunction::New(env, info[2].As<Napi::Function>(), "tso-audio-engine telemetry", 2,
                                                1, contextFor(kTelemetryBit), onFunctionFinalized);
    telemetryFunction_->Unref(env);
    options.telemetrySink = [this](std::vector<std::uint8_t> bytes) { postTelemetry(std::move(bytes)); };
  }
  if (options.effects) {
    if (callerMode_) {
      options.effects->messagePump = [] { effects::pumpWindowMessages(); };
    } else {
      // Outside caller mode the pump is called on another thread, so the work is handed to the
      // JavaScript thread and waited for.
      options.effects->messagePump = [this] { runOnJsThread([] { effects::pumpWindowMessages(); }); };
    }
  }
  if (callerMode_) options.requestPump = [this] { requestPump(); };

  try {
    session_ = std::make_unique<host::Session>(
        std::move(options), [this](std::string text, std::vector<float> payload) {
          send(std::move(text), std::move(payload));
        });
  } catch (const std::exception& error) {
    releaseFunctions();
    releaseStreamingFunction();
    streamBridge_.reset();
    throw Napi::Error::New(env, error.what());
  }
  // Set only once the session exists: until then shutDown returns at once and leaves the cleanup
  // to the constructor.
  open_ = true;
  {
    std::lock_guard lock(liveEnginesMutex);
    liveEngines().push_back(this);
  }
  // Starts after the session is made, because tickLoop uses session_ without checking it.
  if (callerMode_) tickThread_ = std::thread([this] { tickLoop(); });
  forgotten.constructed = true;
}

Engine::~Engine() {
  shutDown();
  session_.reset();
  *alive_ = nullptr;
}

// Searches afresh each round and releases the lock before shutDown, which takes the same lock to
// remove the engine. That removal is what ends the loop: engines A, B, C close as C, B, A.
void Engine::closeEngines(napi_env madeIn) {
  while (true) {
    Engine* engine = nullptr;
    {
      std::lock_guard lock(liveEnginesMutex);
      const auto& engines = liveEngines();
      const auto found = std::find_if(engines.rbegin(), engines.rend(), [&](Engine* candidate) {
        return madeIn == nullptr || napi_env(candidate->Env()) == madeIn;
      });
      if (found == engines.rend()) return;
      engine = *found;
    }
    engine->shutDown();
  }
}

void Engine::shutDown() {
  if (!open_) return;
  // Cleared first, so that a nested call, for example from a finalizer, returns at once.
  open_ = false;
  {
    std::lock_guard lock(liveEnginesMutex);
    auto& engines = liveEngines();
    engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
  }
  {
    // Set under mutex_, so the tick thread cannot test closing_, miss the notification and then
    // sleep on.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  condition_.notify_all();
  // Joined without holding mutex_, which the tick thread needs to leave its wait, and before the
  // session and functions it uses are released.
  if (tickThread_.joinable()) tickThread_.join();
  // Waiting stream reads fail from now on.
  if (streamBridge_) streamBridge_->close();
  // Must precede stopping the session: a session thread blocked in send on a full queue would
  // otherwise wait for the JavaScript thread while that thread waits here.
  releaseFunctions();
  std::function<void()> closePump;
  if (callerMode_) closePump = [this] { pump("close"); };
  if (session_) {
    session_->stop(closePump);
    session_.reset();
  }
  // Comes after the stop, since the session's threads can post stream requests until then.
  releaseStreamingFunction();
  // Both references go now, not at garbage collection, so that a later engine can make its bridge.
  streamBridge_.reset();
}

void Engine::releaseStreamingFunction() {
  // A finalized function's handle is no longer valid, so it must not be aborted. The optional
  // stays filled, and later calls get an error status.
  if (streamingFunction_ && !(finalized_ & kStreamingBit)) streamingFunction_->Abort();
}

void Engine::releaseFunctions() {
  // Deliveries still queued are dropped; producers' calls fail from now on without blocking.
  if (messageFunction_ && !(finalized_ & kMessageBit)) messageFunction_->Abort();
  if (jsThreadFunction_ && !(finalized_ & kJsThreadBit)) jsThreadFunction_->Abort();
  if (telemetryFunction_ && !(finalized_ & kTelemetryBit)) telemetryFunction_->Abort();
}

void Engine::functionFinalized(std::uint32_t bit) {
  // Recorded before shutDown, which would otherwise abort the function that has just gone.
  finalized_ |= bit;
  shutDown();
}

// JavaScript errors pass through to the caller; any other exception is reported through the
// session, or dropped when there is none.
template <typename Work>
void Engine::guarded(const char* name, Work&& work) {
  try {
    work();
  } catch (const Napi::Error&) {
    throw;
  } catch (...) {
    if (session_) session_->reportInternal(name, core::exceptionText(std::current_exception()));
  }
}

Napi::Value Engine::post(const Napi::CallbackInfo& info) {
  const auto env = info.Env();
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "post(json)");
  if (!open_) throw Napi::Error::New(env, "the engine is closed");
  auto text = info[0].As<Napi::String>().Utf8Value();
  guarded("post", [&] { session_->post(std::move(text)); });
  {
    // Set under the lock so that tickLoop sees the post even if it was not yet waiting.
    std::lock_guard lock(mutex_);
    posted_ = true;
  }
  condition_.notify_one();
  return env.Undefined();
}

Napi::Value Engine::close(const Napi::CallbackInfo& info) {
  shutDown();
  return info.Env().Undefined();
}

Napi::Value Engine::streamingAnswer(const Napi::CallbackInfo& info) {
  if (!(info[0].IsObject() || info[0].IsFunction())) {
    throw Napi::TypeError::New(info.Env(), "streamingAnswer(answer)");
  }
  // Without a stream bridge, or once closed, there is nothing to answer.
  if (!open_ || !streamBridge_) return info.Env().Undefined();
  // The answer's getters are the caller's code and may close this engine: the parse ends at the
  // first read after which the engine is closed, before any bridge operation.
  const auto env = info.Env();
  // This copy keeps the bridge alive if a getter closes the engine, which resets streamBridge_
  // during the parse.
  const std::shared_ptr<streaming::StreamBridge> bridge = streamBridge_;
  guarded("streamingAnswer", [&] {
    StreamingAnswerReader reader(info[0].As<Napi::Object>(), [this, env] {
      if (!open_) throw Napi::Error::New(env, "the engine is closed");
    });
    try {
      host::applyStreamingAnswer(reader, *bridge);
    } catch (const host::UnknownStreamingAnswer& error) {
      // Turned into a JavaScript error here so that guarded rethrows it to the caller instead of
      // reporting it as internal.
      throw Napi::TypeError::New(info.Env(), error.what());
    }
  });
  return info.Env().Undefined();
}

void Engine::send(std::string text, std::vector<float> payload) {
  auto* item = new EventItem{std::move(text), std::move(payload)};
  if (messageFunction_->BlockingCall(item) != napi_ok) delete item;
}

void Engine::postTelemetry(std::vector<std::uint8_t> bytes) {
  if (!telemetryFunction_) return;
  auto* item = new TelemetryItem{std::move(bytes)};
  if (telemetryFunction_->NonBlockingCall(item) != napi_ok) delete item;
}

void Engine::postStreamRequest(const streaming::BridgeRequest& request) {
  // Runs on threads that may hold the audio cache's lock: only queues a copy, never blocks.
  auto* item = new StreamRequestItem{request};
  if (streamingFunction_->NonBlockingCall(item) != napi_ok) delete item;
}

void Engine::requestPump() {
  // Nobody waits for this item, hence the null hand-shake and number 0.
  auto* item = new JsThreadItem{[this] { pump("pumpMessages"); }, nullptr, 0};
  if (jsThreadFunction_->NonBlockingCall(item) != napi_ok) delete item;
}

// Returns when the work has run, or without it when the function is closed or the engine is
// closing. Item 7 is done once finished reaches 7; the JavaScript thread stores the maximum, so
// the count never goes back.
void Engine::runOnJsThread(std::function<void()> work) {
  // One waiter at a time, the message thread; the item is freed on the JavaScript thread.
  const std::uint64_t number = ++jsWorkPosted_;
  auto* item = new JsThreadItem{[this, work = std::move(work)] { guarded("mainThreadEvents", work); }, jsWorkDone_,
                                number};
  if (jsThreadFunction_->BlockingCall(item) != napi_ok) {
    delete item;
    return;
  }
  std::unique_lock lock(jsWorkDone_->mutex);
  while (jsWorkDone_->finished < number) {
    // Checked every 20 ms because shutDown does not notify this condition. The JavaScript thread
    // may itself be in shutDown, waiting for this thread, and would never run the item.
    if (closing_.load()) return;
    jsWorkDone_->woken.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void Engine::pump(const char* name) {
  guarded(name, [&] {
    // A queued pump can run after shutDown has reset the session.
    if (session_) session_->pumpMainThread();
    effects::pumpWindowMessages();
  });
}

// Picks the wait afresh each round: 10 ms during play, 100 ms with the device running, 500 ms with
// effects or a device output, otherwise until a post or closing.
void Engine::tickLoop() {
  core::setThreadName("tso.tick");
  std::unique_lock lock(mutex_);
  while (!closing_) {
    const auto woken = [this] { return posted_ || closing_.load(); };
    if (session_->playActive()) {
      // Has no predicate, so a post only cuts this wait short if it arrives during it.
      condition_.wait_for(lock, std::chrono::milliseconds(10));
    } else if (session_->deviceRunning()) {
      condition_.wait_for(lock, std::chrono::milliseconds(100), woken);
    } else if (hasEffects_ || session_->hasDeviceOutput()) {
      condition_.wait_for(lock, std::chrono::milliseconds(500), woken);
    } else {
      condition_.wait(lock, woken);
    }
    // Cleared before unlocking, so a post that arrives during the pump request counts for the next
    // round.
    posted_ = false;
    if (closing_) return;
    lock.unlock();
    if (session_->playActive() || session_->hasDeviceOutput() || hasEffects_) requestPump();
    lock.lock();
  }
}

}  // namespace tessaro::audio_engine::addon
