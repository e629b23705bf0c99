#pragma once
// One separation of stemworks: the audio copied and the options read on the JavaScript thread,
// the separation on a pool thread, progress reports through a thread-safe function, the promise
// settled on the JavaScript thread.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "addon-common/safe_async_worker.h"
#include "stems/separation/separation_request.h"

namespace tessaro {

// The JavaScript onProgress function while a separation may still report.
class ProgressWrapper {
 public:
  ProgressWrapper(Napi::Env env, Napi::Function callback);
  ~ProgressWrapper();
  ProgressWrapper(const ProgressWrapper&) = delete;
  ProgressWrapper& operator=(const ProgressWrapper&) = delete;
  // Any thread; never blocks. A report that cannot be queued is dropped.
  void call(float progress, float speed, const std::string& modelName, const std::string& deviceName);

 private:
  Napi::ThreadSafeFunction tsfn_;
  std::atomic<bool> active_{true};
};

class ProcessWorker : public SafeAsyncWorker {
 public:
  ProcessWorker(const Napi::CallbackInfo& info, std::string modelType, std::shared_ptr<std::atomic<bool>> cancelFlag,
                Napi::Promise::Deferred deferred);

  void Execute() override;

 protected:
  void OnOKSafe() override;
  void OnErrorSafe(const Napi::Error& error) override;

 private:
  std::vector<float> monoData;
  std::vector<float> leftData;
  std::vector<float> rightData;
  std::string modelPath;
  std::string modelType;
  separation::SeparationResult result;
  std::string deviceOption = "auto";
  std::shared_ptr<ProgressWrapper> progress;
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  Napi::Promise::Deferred deferred;
  bool cancelled = false;
  bool validationFailed = false;
  std::string validationError;
};

}  // namespace tessaro
