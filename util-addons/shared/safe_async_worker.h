#pragma once
// The asynchronous worker base of the utility add-ons. Its completion step, on the JavaScript
// thread, never lets an exception of the add-on's code escape into the JavaScript engine: a
// completion (OnOK or OnError) that throws rejects the worker's promise instead, unless the promise
// has settled already. Completion is skipped when the environment can no longer run JavaScript.
#include <string>

#include <napi.h>

#include "util-addons/shared/settle_once_deferred.h"

namespace tessaro::util_addons {

class SafeAsyncWorker : public Napi::AsyncWorker {
 public:
  void OnExecute(Napi::Env env) override;
  void OnWorkComplete(Napi::Env env, napi_status status) override;

  // Keeps the worker alive after its completion step; the caller then deletes it.
  void SuppressDestruct();

 protected:
  // Creates the Node-API async work ("generic", no receiver, no callback); throws Napi::Error.
  explicit SafeAsyncWorker(Napi::Env env);

  // The promise that OnOK resolves or OnError rejects, and that a failed completion rejects.
  virtual SettleOnceDeferred& CompletionPromise() = 0;

  // Records the error text that makes the completion call OnError; an empty text records
  // "Unknown error occurred in asynchronous work".
  void SetError(const std::string& error);

 private:
  void completeGuarded(Napi::Env env) noexcept;
  void rejectAfterFailedCompletion(Napi::Env env, const Napi::Error& error) noexcept;

  std::string errorText_;
  bool destructionSuppressed_ = false;
};

}  // namespace tessaro::util_addons
