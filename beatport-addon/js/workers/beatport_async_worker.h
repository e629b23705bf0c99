#pragma once
// A promise worker of a client object: its own promise, a request id that tags its log lines, and
// the argument readers.
#include <napi.h>

#include <memory>
#include <string>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/argument_reader.h"
#include "beatport-addon/js/workers/fast_async_worker.h"

namespace bridge {

class BeatportAsyncWorker : public FastAsyncWorker {
 public:
  BeatportAsyncWorker(const Napi::CallbackInfo& info, std::string name);

  // Reads the arguments; never throws (a failure becomes the worker's error).
  void Init();
  Napi::Promise GetPromise();
  const std::string& requestId() const { return requestId_; }

  static std::string MakeRequestId();

 protected:
  void Execute() override {}
  void OnOK() override {}
  void OnError(const Napi::Error& error) override;
  virtual void ProcessArguments() = 0;

  // Valid only inside ProcessArguments.
  ArgumentReader& arguments() { return *arguments_; }

  BaseContext* context_;
  Napi::Promise::Deferred deferred_;
  std::string name_;

 private:
  std::string requestId_;
  std::unique_ptr<ArgumentReader> arguments_;
};

// Creates, initialises and queues a worker and returns its promise.
template <typename Worker>
Napi::Value queueWorker(Worker* worker) {
  worker->Init();
  // An argument error is thrown by the call; a worker queued anyway would leave a rejected promise
  // that nobody holds, which ends a Node.js process as an unhandled rejection.
  const Napi::Env env(worker->env());
  if (env.IsExceptionPending()) {
    delete worker;
    return env.Undefined();
  }
  Napi::Promise promise = worker->GetPromise();
  try {
    worker->Queue();
  } catch (...) {
    delete worker;
    throw;
  }
  return promise;
}

}  // namespace bridge
