#pragma once
// The stemworks JavaScript class: separations on the runtime's worker pool, model loading and
// warm-up on the JavaScript thread, the model cache's queries, devices, log listening and cancel.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <napi.h>

#include "stems-addon/addon_environment.h"

namespace tessaro {

class AudioSeparator : public Napi::ObjectWrap<AudioSeparator> {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit AudioSeparator(const Napi::CallbackInfo& info);
  ~AudioSeparator() override;

  // Queues one log line for this instance's listener; called with the logger's lock held.
  void forwardLog(const std::string& level, const std::string& message);

 private:
  Napi::Value ProcessAudio(const Napi::CallbackInfo& info, const char* modelType);
  Napi::Value ProcessDemucs(const Napi::CallbackInfo& info) { return ProcessAudio(info, "demucs"); }
  Napi::Value ProcessDemucsFast(const Napi::CallbackInfo& info) { return ProcessAudio(info, "demucsFast"); }
  Napi::Value ProcessMDXVocals(const Napi::CallbackInfo& info) { return ProcessAudio(info, "mdxVocals"); }
  Napi::Value ProcessMDXInstrumental(const Napi::CallbackInfo& info) { return ProcessAudio(info, "mdxInstrumental"); }
  Napi::Value WarmupModel(const Napi::CallbackInfo& info);
  Napi::Value LoadModel(const Napi::CallbackInfo& info);
  Napi::Value ClearModelCache(const Napi::CallbackInfo& info);
  Napi::Value ClearModel(const Napi::CallbackInfo& info);
  Napi::Value GetCacheStatus(const Napi::CallbackInfo& info);
  Napi::Value CleanupMemory(const Napi::CallbackInfo& info);
  Napi::Value IsModelLoaded(const Napi::CallbackInfo& info);
  Napi::Value GetAvailableDevices(const Napi::CallbackInfo& info);
  Napi::Value OnLog(const Napi::CallbackInfo& info);
  Napi::Value RemoveLogListener(const Napi::CallbackInfo& info);
  Napi::Value SetLogLevel(const Napi::CallbackInfo& info);
  Napi::Value EnableConsoleLogging(const Napi::CallbackInfo& info);
  Napi::Value TestLog(const Napi::CallbackInfo& info);
  Napi::Value Cancel(const Napi::CallbackInfo& info);

  void dropLogListener();

  AddonEnvironment* environment_;
  std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
  std::mutex logMutex_;  // guards logCallback against the logging threads
  std::optional<Napi::ThreadSafeFunction> logCallback;
};

}  // namespace tessaro
