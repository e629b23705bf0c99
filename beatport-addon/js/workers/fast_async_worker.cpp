/*
 * Runs Execute on a detached thread and brings the outcome back to the JavaScript thread, where
 * CallJs calls OnOK or OnError and deletes the worker. The Delivery record, shared by the worker,
 * its running job and the thread-safe function's finalizer, tells the job whether that function
 * may still be called.
 */
#include "beatport-addon/js/workers/fast_async_worker.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace bridge {
namespace {

bool environmentWorks(napi_env env) {
  napi_value probe = nullptr;
  return env != nullptr && napi_create_string_utf8(env, "", 0, &probe) == napi_ok;
}

}  // namespace

FastAsyncWorker::FastAsyncWorker(napi_env env) : env_(env) {
  napi_value name = nullptr;
  // The finalizer needs its own share of the record, because it can run after the worker is
  // deleted. It takes ownership only if the creation succeeds, hence the release at the end.
  auto kept = std::make_unique<std::shared_ptr<Delivery>>(delivery_);
  if (napi_create_string_utf8(env, "FastAsyncWorker", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, kept.get(), &FastAsyncWorker::DeliveryEnded,
                                      nullptr, &FastAsyncWorker::CallJs, &tsfn_) != napi_ok) {
    tsfn_ = nullptr;
    return;
  }
  static_cast<void>(kept.release());
}

void FastAsyncWorker::DeliveryEnded(napi_env, void* data, void*) {
  // Declared before the guard so that it is destroyed after it: the mutex must be unlocked before
  // the last share can free it.
  const std::unique_ptr<std::shared_ptr<Delivery>> kept(static_cast<std::shared_ptr<Delivery>*>(data));
  std::lock_guard<std::mutex> guard((*kept)->lock);
  (*kept)->open = false;
}

FastAsyncWorker::~FastAsyncWorker() {
  if (tsfn_ != nullptr) napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

// Once the thread has started, the worker belongs to the job, and the caller must not delete it.
// If starting throws, the caller still owns it.
void FastAsyncWorker::Queue() { std::thread(&FastAsyncWorker::Run, this).detach(); }

void FastAsyncWorker::Run(FastAsyncWorker* worker) {
  try {
    worker->Execute();
  } catch (const std::exception& failure) {
    worker->SetError(failure.what());
  } catch (...) {
    worker->SetError("Unknown error occurred during execution.");
  }
  // Once the environment has ended, the worker stays undelivered: its promise and JavaScript values
  // went with the environment, and no JavaScript thread is left to run its completion.
  const std::shared_ptr<Delivery> delivery = worker->delivery_;
  // Held over both the test and the call, so the function cannot be finalized between them. After
  // the call the JavaScript thread may delete the worker at once, so only the local share of the
  // record is used from there on.
  std::lock_guard<std::mutex> guard(delivery->lock);
  if (delivery->open && worker->tsfn_ != nullptr) {
    napi_call_threadsafe_function(worker->tsfn_, worker, napi_tsfn_blocking);
  }
}

void FastAsyncWorker::CallJs(napi_env env, napi_value, void*, void* data) {
  auto* worker = static_cast<FastAsyncWorker*>(data);
  if (!environmentWorks(env)) {
    std::fputs("[FastAsyncWorker::CallJs] env is shutting down, dropping async result\n", stderr);
  } else {
    try {
      Napi::HandleScope scope(env);
      // An empty error text means success.
      if (worker->error_.empty()) {
        worker->OnOK();
      } else {
        worker->OnError(Napi::Error::New(env, worker->error_));
      }
    } catch (const std::exception& failure) {
      worker->TryReject(env, failure.what());
    } catch (...) {
      worker->TryReject(env, "Unknown error occurred in async callback.");
    }
  }
  delete worker;
}

// Used when OnOK or OnError itself threw. A second failure is only printed, since an exception
// must not leave the Node-API callback.
void FastAsyncWorker::TryReject(napi_env env, const std::string& message) {
  if (!environmentWorks(env)) {
    std::fprintf(stderr, "[FastAsyncWorker::TryReject] env is shutting down, cannot reject: %s\n", message.c_str());
    return;
  }
  try {
    OnError(Napi::Error::New(env, message));
  } catch (...) {
    std::fprintf(stderr, "[FastAsyncWorker::CallJs] could not reject promise (env may be shutting down): %s\n",
                 message.c_str());
  }
}

}  // namespace bridge
