#include "util-addons/shared/safe_async_worker.h"

#include <exception>

#include "addon-common/environment.h"

namespace tessaro::util_addons {
namespace {

constexpr const char* kUnknownWorkError = "Unknown error occurred in asynchronous work";
constexpr const char* kUnknownCompletionError = "Unknown error occurred while completing asynchronous work";

}  // namespace

SafeAsyncWorker::SafeAsyncWorker(Napi::Env env) : Napi::AsyncWorker(env) {}

void SafeAsyncWorker::SuppressDestruct() {
  destructionSuppressed_ = true;
  Napi::AsyncWorker::SuppressDestruct();
}

void SafeAsyncWorker::SetError(const std::string& error) {
  // An empty text would read as no error at all, and the failure would complete as a success.
  errorText_ = error.empty() ? kUnknownWorkError : error;
  Napi::AsyncWorker::SetError(errorText_);
}

void SafeAsyncWorker::OnExecute(Napi::Env /*env*/) {
  // Runs on a pool thread: nothing may leave it, and a failure must never read as success.
  try {
    Execute();
  } catch (const std::exception& error) {
    const char* message = error.what();
    SetError(message != nullptr ? message : "");
  } catch (...) {
    SetError(kUnknownWorkError);
  }
}

void SafeAsyncWorker::OnWorkComplete(Napi::Env /*env*/, napi_status status) {
  Napi::Env env = Env();
  if (!addon::environmentUsable(env)) status = napi_cancelled;
  if (status != napi_cancelled) completeGuarded(env);
  if (destructionSuppressed_) return;
  try {
    Destroy();
  } catch (...) {
    // The worker is gone as far as JavaScript is concerned; nothing can receive this.
  }
}

void SafeAsyncWorker::completeGuarded(Napi::Env env) noexcept {
  try {
    Napi::HandleScope scope(env);
    try {
      if (errorText_.empty()) {
        OnOK();
      } else {
        OnError(Napi::Error::New(env, errorText_));
      }
      // A completion that threw into JavaScript without a C++ exception is handled alike.
      if (env.IsExceptionPending()) rejectAfterFailedCompletion(env, env.GetAndClearPendingException());
    } catch (const Napi::Error& error) {
      rejectAfterFailedCompletion(env, error);
    } catch (const std::exception& error) {
      rejectAfterFailedCompletion(env, Napi::Error::New(env, error.what()));
    } catch (...) {
      rejectAfterFailedCompletion(env, Napi::Error::New(env, kUnknownCompletionError));
    }
  } catch (...) {
    // Only a failing Node-API (no handle scope, no error object) ends up here; nothing may escape.
  }
}

void SafeAsyncWorker::rejectAfterFailedCompletion(Napi::Env env, const Napi::Error& error) noexcept {
  try {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    CompletionPromise().Reject(error.Value());
  } catch (...) {
    // A promise that cannot be rejected stays open; the engine is never handed the failure.
  }
}

}  // namespace tessaro::util_addons
