/*
 * Carries calls on the JavaScript class over to the stem engine. Methods that take arguments first
 * return early when the environment is shutting down, then throw a TypeError for bad arguments,
 * and only then reach the engine. Separations go to a ProcessWorker and answer with a promise; the
 * other calls finish on the JavaScript thread before they return. Log lines travel the other way:
 * a logging thread calls forwardLog, which queues a copy for the listener. Two members carry state
 * between calls: cancelFlag, shared with the workers, and logCallback, guarded by logMutex_.
 */
#include "stems-addon/audio_separator.h"

#include "stems-addon/addon_environment.h"
#include "stems-addon/log_bridge.h"
#include "stems-addon/process_worker.h"
#include "stems/core/devices/device_helper.h"
#include "stems/core/logger.h"
#include "stems/separation/device_text.h"
#include "stems/separation/model_cache.h"
#include "stems/separation/separation_service.h"

namespace tessaro {
namespace {

using core::LogLevel;
using separation::ModelCache;

// One log line on its way to the JavaScript thread. It owns its text, because the logging thread's
// strings may be gone by the time the listener runs.
struct LogData {
  std::string level;
  std::string message;
};

// The exception is only made pending here and C++ carries on, so callers return `result` straight
// away; JavaScript sees the throw, not the value.
Napi::Value throwTypeError(Napi::Env env, const char* text, Napi::Value result) {
  Napi::TypeError::New(env, text).ThrowAsJavaScriptException();
  return result;
}

Napi::Value throwError(Napi::Env env, const std::string& text) {
  Napi::Error::New(env, text).ThrowAsJavaScriptException();
  return env.Undefined();
}

// rfind with position 0 can match only at the start, so "Model type not supported: x" passes and a
// text that has the phrase further on does not.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Needs the environment's instance data to be set already, as the constructor reference is stored
// in it without a null check.
Napi::Object AudioSeparator::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function constructor = DefineClass(
      env, "AudioSeparator",
      {InstanceMethod("processDemucs", &AudioSeparator::ProcessDemucs, napi_default),
       InstanceMethod("processDemucsFast", &AudioSeparator::ProcessDemucsFast, napi_default),
       InstanceMethod("processMDXVocals", &AudioSeparator::ProcessMDXVocals, napi_default),
       InstanceMethod("processMDXInstrumental", &AudioSeparator::ProcessMDXInstrumental, napi_default),
       InstanceMethod("warmupModel", &AudioSeparator::WarmupModel, napi_default),
       InstanceMethod("loadModel", &AudioSeparator::LoadModel, napi_default),
       InstanceMethod("clearModelCache", &AudioSeparator::ClearModelCache, napi_default),
       InstanceMethod("clearModel", &AudioSeparator::ClearModel, napi_default),
       InstanceMethod("getCacheStatus", &AudioSeparator::GetCacheStatus, napi_default),
       InstanceMethod("cleanupMemory", &AudioSeparator::CleanupMemory, napi_default),
       InstanceMethod("isModelLoaded", &AudioSeparator::IsModelLoaded, napi_default),
       InstanceMethod("getAvailableDevices", &AudioSeparator::GetAvailableDevices, napi_default),
       InstanceMethod("onLog", &AudioSeparator::OnLog, napi_default),
       InstanceMethod("removeLogListener", &AudioSeparator::RemoveLogListener, napi_default),
       InstanceMethod("setLogLevel", &AudioSeparator::SetLogLevel, napi_default),
       InstanceMethod("enableConsoleLogging", &AudioSeparator::EnableConsoleLogging, napi_default),
       InstanceMethod("testLog", &AudioSeparator::TestLog, napi_default),
       InstanceMethod("cancel", &AudioSeparator::Cancel, napi_default),
       InstanceMethod("cleanupGPU", &AudioSeparator::ClearModelCache, napi_default)});
  // The persistent reference keeps the class from being collected for as long as the environment
  // holds it.
  addonEnvironment(env)->constructor = Napi::Persistent(constructor);
  exports.Set("AudioSeparator", constructor);
  Napi::Object platformInfo = Napi::Object::New(env);
  platformInfo.Set("platform", "linux");
  platformInfo.Set("demucsBackend", "onnx");
  platformInfo.Set("mdxBackend", "onnx");
  exports.Set("platformInfo", platformInfo);
  return exports;
}

// The state pointer is kept so that the destructor can read the teardown flag without asking the
// environment for it.
AudioSeparator::AudioSeparator(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<AudioSeparator>(info), environment_(addonEnvironment(info.Env())) {}

// Outside teardown this is the same as removing the listener by hand. A missing state counts as a
// live environment here, whereas shuttingDown() treats it as closing.
AudioSeparator::~AudioSeparator() {
  if (environment_ == nullptr || !environment_->shuttingDown.load()) {
    dropLogListener();
    return;
  }
  // During teardown the environment has closed its thread-safe functions already.
  removeLogListenerOf(this);
  // Only the wrapper object is dropped, without a Release, since the function behind it is closed
  // already.
  std::lock_guard lock(logMutex_);
  logCallback.reset();
}

// Runs on whichever thread logs, so it touches no JavaScript value: it copies the line to the heap
// and queues it. Ownership goes to the queued callback when the call is accepted and stays here
// when it is not.
void AudioSeparator::forwardLog(const std::string& level, const std::string& message) {
  std::lock_guard lock(logMutex_);
  if (!logCallback) return;
  auto* data = new LogData{level, message};
  const napi_status status = logCallback->NonBlockingCall(data, [](Napi::Env env, Napi::Function listener, LogData* item) {
    // Taken over before the first check, so that each return below, or an exception, still frees
    // the line.
    std::unique_ptr<LogData> owned(item);
    if (env == nullptr || listener == nullptr || shuttingDown(env)) return;
    try {
      listener.Call({Napi::String::New(env, owned->level), Napi::String::New(env, owned->message)});
    } catch (...) {
    }
    // An exception thrown by the listener ends here; left pending, it would disturb whatever the
    // JavaScript thread runs next.
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  });
  // A refused call never runs the callback, so the line must be freed here. After napi_ok it must
  // not be touched, because the JavaScript thread may have freed it already.
  if (status != napi_ok) delete data;
}

void AudioSeparator::dropLogListener() {
  // The slot is emptied first (only when it holds this instance's function); then no logging
  // thread can be inside that function, and the thread-safe function can go.
  removeLogListenerOf(this);
  // Locked only after the slot is empty: a logging thread holds the logger's lock while it waits
  // for this mutex in forwardLog, so emptying the slot with the mutex held could deadlock.
  std::lock_guard lock(logMutex_);
  if (logCallback) {
    // The function was created with a thread count of 1, so this one Release ends it. Lines queued
    // before it may still reach the old listener.
    logCallback->Release();
    logCallback.reset();
  }
}

// Shared by the four process methods, which differ only in `modelType`. Wrong argument kinds throw
// at once, while an object without usable samples passes here and rejects the promise later,
// because only the worker looks inside it.
Napi::Value AudioSeparator::ProcessAudio(const Napi::CallbackInfo& info, const char* modelType) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 2) return throwTypeError(env, "Expected at least 2 arguments: audioData, modelPath", env.Undefined());
  if (!info[0].IsObject()) {
    return throwTypeError(env, "First argument must be an audio object with 'mono' or 'left'/'right' properties",
                          env.Undefined());
  }
  if (!info[1].IsString()) return throwTypeError(env, "Second argument must be a model path string", env.Undefined());
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  // The worker gets its own share of the current flag, so a later Cancel reaches it even after
  // this instance has moved on to a new flag. Options in a third argument are read by the worker
  // too.
  auto* worker = new ProcessWorker(info, modelType, cancelFlag, deferred);
  worker->Queue();
  return deferred.Promise();
}

// Blocks the JavaScript thread until the warm-up is over, then returns true or throws; it does not
// return false.
Napi::Value AudioSeparator::WarmupModel(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 2) return throwTypeError(env, "Expected 2 arguments: modelType, modelPath", env.Undefined());
  if (!info[0].IsString() || !info[1].IsString()) {
    return throwTypeError(env, "Both modelType and modelPath must be strings", env.Undefined());
  }
  const std::string name = info[0].As<Napi::String>().Utf8Value();
  const std::string path = info[1].As<Napi::String>().Utf8Value();
  std::string device = "auto";
  // The device is optional: a missing third argument, one that is no object, or a "device" that is
  // no string leaves "auto" in place.
  if (info.Length() >= 3 && info[2].IsObject()) {
    const Napi::Value option = info[2].As<Napi::Object>().Get("device");
    if (option.IsString()) device = option.As<Napi::String>().Utf8Value();
  }
  try {
    const auto type = separation::modelTypeFromName(name);
    if (!type) throw std::runtime_error("Model type not supported: " + name);
    separation::warmupModelOfType(*type, path, device, nullptr);
    return Napi::Boolean::New(env, true);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // An unknown type keeps its own wording, while other failures get a prefix: "bad file" becomes
    // "Warmup failed: bad file". The prefix test relies on the exact text thrown above, so change
    // both together.
    return throwError(env, startsWith(text, "Model type not supported") ? text : "Warmup failed: " + text);
  }
}

// Works like WarmupModel, except that the device is a required string and the answer is an object.
Napi::Value AudioSeparator::LoadModel(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 3) return throwTypeError(env, "Expected 3 arguments: modelType, modelPath, device", env.Undefined());
  if (!info[0].IsString() || !info[1].IsString() || !info[2].IsString()) {
    return throwTypeError(env, "All arguments must be strings: modelType, modelPath, device", env.Undefined());
  }
  const std::string name = info[0].As<Napi::String>().Utf8Value();
  const std::string path = info[1].As<Napi::String>().Utf8Value();
  const std::string device = info[2].As<Napi::String>().Utf8Value();
  try {
    const auto type = separation::modelTypeFromName(name);
    if (!type) throw std::runtime_error("Model type not supported: " + name);
    const bool loaded = separation::loadModelOfType(*type, path, device);
    Napi::Object result = Napi::Object::New(env);
    result.Set("loaded", loaded);
    // The type and device are the caller's own strings handed back, so a request for "auto"
    // reports "auto" and not the device that was picked.
    result.Set("modelType", name);
    result.Set("device", device);
    result.Set("cached", true);
    return result;
  } catch (const std::exception& error) {
    const std::string text = error.what();
    return throwError(env, startsWith(text, "Model type not supported") ? text : "Model load failed: " + text);
  }
}

// Also reachable from JavaScript as cleanupGPU. The cache belongs to the process, so this affects
// other instances and environments as well.
Napi::Value AudioSeparator::ClearModelCache(const Napi::CallbackInfo& info) {
  if (!shuttingDown(info.Env())) ModelCache::instance().clearAll();
  return info.Env().Undefined();
}

// A path that matches nothing is no error: it logs a warning and returns false.
Napi::Value AudioSeparator::ClearModel(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 1 || !info[0].IsString()) {
    return throwTypeError(env, "Model path must be provided as a string", env.Undefined());
  }
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  const bool removed = ModelCache::instance().clearModel(path);
  if (removed) {
    TSO_STEM_LOG(LogLevel::INFO, "Cleared model(s) matching path:", path);
  } else {
    TSO_STEM_LOG(LogLevel::WARNING, "No cached models found matching path:", path);
  }
  return Napi::Boolean::New(env, removed);
}

Napi::Value AudioSeparator::GetCacheStatus(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  try {
    const std::vector<separation::CachedModelInfo> rows = ModelCache::instance().listModels();
    Napi::Array demucsPaths = Napi::Array::New(env);
    Napi::Array cached = Napi::Array::New(env);
    std::uint32_t demucs = 0;
    for (const separation::CachedModelInfo& row : rows) {
      // `demucs` is both the next array index and the running count. With one Mdx row and two
      // others, the others land at 0 and 1 and the count ends at 2, while `cached` gets three
      // entries. This list holds cache keys; the model path is in each entry's "path".
      if (row.family != separation::ModelFamily::Mdx) demucsPaths.Set(demucs++, row.key);
      Napi::Object entry = Napi::Object::New(env);
      entry.Set("key", row.key);
      entry.Set("path", row.modelPath);
      entry.Set("device", row.device);
      entry.Set("inUse", row.inUse);
      entry.Set("idleSeconds", row.idleSeconds);
      cached.Set(cached.Length(), entry);
    }
    Napi::Object status = Napi::Object::New(env);
    status.Set("demucsCachedModels", demucs);
    status.Set("demucsModelPaths", demucsPaths);
    status.Set("cachedModels", cached);
    status.Set("activeProcesses", separation::activeSeparationCount());
    return status;
  } catch (...) {
    // A status query should not throw, so a pending JavaScript exception is cleared and the caller
    // gets undefined.
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    return env.Undefined();
  }
}

Napi::Value AudioSeparator::CleanupMemory(const Napi::CallbackInfo& info) { return info.Env().Undefined(); }

Napi::Value AudioSeparator::IsModelLoaded(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // Null, not undefined, marks "cannot tell" here, which keeps it apart from false for a model
  // that is not loaded.
  if (shuttingDown(env)) return env.Null();
  if (info.Length() < 1 || !info[0].IsString()) {
    return throwTypeError(env, "Model path must be provided as a string", env.Null());
  }
  return Napi::Boolean::New(env, ModelCache::instance().isModelLoaded(info[0].As<Napi::String>().Utf8Value()));
}

Napi::Value AudioSeparator::GetAvailableDevices(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  try {
    Napi::Array list = Napi::Array::New(env);
    for (const core::DeviceInfo& device : core::DeviceHelper::describeDevices()) {
      Napi::Object entry = Napi::Object::New(env);
      entry.Set("id", device.id);
      entry.Set("name", device.name);
      entry.Set("type", core::deviceTypeName(device));
      entry.Set("isAvailable", device.isAvailable);
      // Only DirectML devices with a real index carry this id: index 0 gives "directml:0", and a
      // negative index leaves the property out.
      if (device.type == core::DeviceType::DirectML && device.index >= 0) {
        entry.Set("legacyId", "directml:" + std::to_string(device.index));
      }
      // A negative size means unknown and becomes null, so -1 gives null while 0 stays the number
      // 0. The cast to double is exact up to 2^53 bytes.
      entry.Set("memoryTotal", device.memoryTotal < 0 ? env.Null() : Napi::Number::New(env, static_cast<double>(device.memoryTotal)));
      entry.Set("memoryAvailable",
                device.memoryAvailable < 0 ? env.Null() : Napi::Number::New(env, static_cast<double>(device.memoryAvailable)));
      list.Set(list.Length(), entry);
    }
    return list;
  } catch (...) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    return env.Undefined();
  }
}

// Replaces this instance's listener. The argument is checked first, so a bad call leaves the
// earlier listener working.
Napi::Value AudioSeparator::OnLog(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 1 || !info[0].IsFunction()) {
    return throwTypeError(env, "Expected a function as the first argument", env.Undefined());
  }
  // The old function has to be released before logCallback is overwritten, or nothing would be
  // left to release it with.
  dropLogListener();
  {
    std::lock_guard lock(logMutex_);
    // The 0 sets no limit on the queue, and the 1 is the single holder that dropLogListener
    // releases.
    logCallback = Napi::ThreadSafeFunction::New(env, info[0].As<Napi::Function>(), "LogCallback", 0, 1);
  }
  // Done last, so that the first forwarded line finds logCallback filled, and outside logMutex_,
  // to keep the lock order described in dropLogListener.
  installLogListener(this, env);
  return env.Undefined();
}

Napi::Value AudioSeparator::RemoveLogListener(const Napi::CallbackInfo& info) {
  if (!shuttingDown(info.Env())) dropLogListener();
  return info.Env().Undefined();
}

Napi::Value AudioSeparator::SetLogLevel(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 1 || !info[0].IsString()) {
    return throwTypeError(env, "Expected a string log level as the first argument", env.Undefined());
  }
  const std::string level = info[0].As<Napi::String>().Utf8Value();
  // The position in this list is cast to LogLevel, so the order must follow the enum: "WARNING" is
  // found at 3 and becomes the level with value 3. The match is exact, so "warning" is rejected.
  const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  for (int i = 0; i < 6; ++i) {
    if (level == names[i]) {
      core::setLogLevel(static_cast<LogLevel>(i));
      return env.Undefined();
    }
  }
  return throwTypeError(env, "Invalid log level. Valid levels: TRACE, DEBUG, INFO, WARNING, ERROR, CRITICAL",
                        env.Undefined());
}

Napi::Value AudioSeparator::EnableConsoleLogging(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (shuttingDown(env)) return env.Undefined();
  if (info.Length() < 1 || !info[0].IsBoolean()) {
    return throwTypeError(env, "Expected a boolean as the first argument", env.Undefined());
  }
  core::setConsoleLogging(info[0].As<Napi::Boolean>().Value());
  return env.Undefined();
}

// Sends one line at each level SetLogLevel accepts, through the same macro as real messages, so a
// listener can be tried out without a separation.
Napi::Value AudioSeparator::TestLog(const Napi::CallbackInfo& info) {
  if (shuttingDown(info.Env())) return info.Env().Undefined();
  TSO_STEM_LOG(LogLevel::TRACE, "This is a TRACE message from Node.js");
  TSO_STEM_LOG(LogLevel::DEBUG, "This is a DEBUG message from Node.js");
  TSO_STEM_LOG(LogLevel::INFO, "This is an INFO message from Node.js");
  TSO_STEM_LOG(LogLevel::WARNING, "This is a WARNING message from Node.js");
  TSO_STEM_LOG(LogLevel::ERROR, "This is an ERROR message from Node.js");
  TSO_STEM_LOG(LogLevel::CRITICAL, "This is a CRITICAL message from Node.js");
  return info.Env().Undefined();
}

// Stops the runs this instance has started since the last Cancel; other instances have flags of
// their own.
Napi::Value AudioSeparator::Cancel(const Napi::CallbackInfo& info) {
  cancelFlag->store(true);
  // A fresh flag keeps later runs from starting out cancelled. Runs A and B hold the first flag,
  // now true; a run C started next gets this one, still false. The pointer is used only on the
  // JavaScript thread, so it needs no lock.
  cancelFlag = std::make_shared<std::atomic<bool>>(false);
  return info.Env().Undefined();
}

}  // namespace tessaro
