#pragma once
// The base of the add-on's promise workers: one detached thread per job, the outcome delivered to
// the JavaScript thread through the worker's own thread-safe function, every failure kept as a
// message. The framework deletes the worker after delivery; nothing escapes to the runtime.
#include <napi.h>

#include <memory>
#include <mutex>
#include <string>

namespace bridge {

class FastAsyncWorker {
 public:
  explicit FastAsyncWorker(napi_env env);
  virtual ~FastAsyncWorker();
  FastAsyncWorker(const FastAsyncWorker&) = delete;
  FastAsyncWorker& operator=(const FastAsyncWorker&) = delete;

  // Starts the job's thread; throws std::system_error when it cannot be started.
  void Queue();
  void SetError(const std::string& message) { error_ = message; }
  bool HasError() const { return !error_.empty(); }
  napi_env env() const { return env_; }

 protected:
  virtual void Execute() = 0;
  virtual void OnOK() = 0;
  virtual void OnError(const Napi::Error& error) = 0;

  napi_env env_;

 private:
  static void Run(FastAsyncWorker* worker);
  static void CallJs(napi_env env, napi_value jsCallback, void* context, void* data);
  void TryReject(napi_env env, const std::string& message);

  // Whether the thread-safe function still exists: its JavaScript environment (a worker thread, a
  // reloaded page) may end while the job runs, and the function is freed with it.
  struct Delivery {
    std::mutex lock;
    bool open = true;
  };
  static void DeliveryEnded(napi_env env, void* data, void* hint);

  std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  napi_threadsafe_function tsfn_ = nullptr;
  std::string error_;
};

// Starts a promise worker and hands out its promise; a worker whose thread cannot start is deleted
// and the failure thrown.
template <typename Worker>
Napi::Value queueFastWorker(Worker* worker) {
  Napi::Promise promise = worker->promise();
  try {
    worker->Queue();
  } catch (...) {
    delete worker;
    throw;
  }
  return promise;
}

}  // namespace bridge
