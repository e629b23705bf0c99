#pragma once
// The base of every asynchronous worker of the add-on: it owns the promise, runs the work inside one
// try block (a failure becomes the rejection text) and settles the promise on the JavaScript thread.
// A failure while the result is built rejects the promise too, so no completion leaves it pending.
//
// A work whose reader would wait for another's rewrite in place of its file (LongWaitAhead,
// decode-addon/files/locked_file.h) gives its thread back to the runtime's pool at once and is made
// again, from the start, on a thread of its own, where that reader goes on with its wait at its place
// in the file's queue while the rewrite shows progress; its completion comes back to the JavaScript
// thread through a thread-safe function (work_elsewhere.h), and its waits end with the environment
// or the program. So a writer that another program stopped holds up only the calls that read its
// file, never the pool nor an exit, and a reader keeps its turn.
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <napi.h>

#include "addon-common/environment.h"
#include "addon-common/safe_async_worker.h"
#include "decode-addon/files/locked_file.h"
#include "decode-addon/files/read_attempt.h"
#include "decode-addon/js/work_elsewhere.h"

class TrackWorker : public SafeAsyncWorker {
 public:
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  // unknownErrorText: the rejection text for a failure that is not a std::exception.
  TrackWorker(Napi::Env env, std::string unknownErrorText)
      : SafeAsyncWorker(env), deferred_(Napi::Promise::Deferred::New(env)), unknownErrorText_(std::move(unknownErrorText)) {}

  // The work, on a thread of the runtime's pool; made again, from the start, when a file it read by
  // path was changed meanwhile.
  virtual void work() = 0;
  // Builds the result and settles the promise, on the JavaScript thread.
  virtual void settle() = 0;

  // Where a failure of the work goes: by default the async worker's own error, which rejects the
  // promise through OnErrorSafe.
  virtual void fail(const std::string& message) {
    failure_ = message;
    // Elsewhere the JavaScript thread may be completing the async work meanwhile: the failure is
    // taken from failure_ there.
    if (!runsElsewhere_) SetError(message);
  }

  enum class CompletionFailure { Napi, Native, Unknown };

  // Rejects after a failure while settling; the default rejects with the Node-API error itself, or
  // with an Error of the failure's text.
  virtual void rejectCompletionFailure(CompletionFailure kind, const Napi::Error* napiError, const std::string& message) {
    if (kind == CompletionFailure::Napi) {
      deferred_.Reject(napiError->Value());
    } else {
      reject(message);
    }
  }

  void resolve(Napi::Value value) { deferred_.Resolve(value); }
  void reject(const std::string& message) { deferred_.Reject(Napi::Error::New(Env(), message).Value()); }
  void rejectWith(Napi::Value value) { deferred_.Reject(value); }

 private:
  void Execute() final {
    {
      const LockedFile::LongWaitsElsewhere elsewhere;
      runWork();
    }
    if (waitingPlace_) workElsewhere();
  }

  // Work that reads a file a writer changes meanwhile is made again (read_attempt.h).
  void runWork() {
    try {
      ReadAttempt::run([this] { work(); });
    } catch (const LongWaitAhead& wait) {
      waitingPlace_ = wait.place();
    } catch (const std::exception& error) {
      fail(error.what());
    } catch (...) {
      fail(unknownErrorText_);
    }
  }

  // On the pool's thread, where the work met a long wait: the work made again, from the start, on a
  // thread of its own, started at once, so that the reader's wait goes on at its place without a
  // pause. The worker outlives its async work until that thread's completion has settled the
  // promise (doneElsewhere).
  void workElsewhere() {
    std::shared_ptr<LongWaitAhead::Place> place = std::exchange(waitingPlace_, nullptr);
    std::shared_ptr<WorkElsewhere> elsewhere = WorkElsewhere::begin();
    runsElsewhere_ = true;
    try {
      std::thread([this, elsewhere, place = std::move(place)]() mutable {
        {
          const LockedFile::WaitsEndWith ending(elsewhere->ended());
          const LockedFile::WaitTakenUp takenUp(std::move(place));
          runWork();
        }
        elsewhere->done();
      }).detach();
    } catch (const std::system_error& error) {
      runsElsewhere_ = false;
      elsewhere->done();
      return fail(error.what());
    }
    elsewhere_ = std::move(elsewhere);
    SuppressDestruct();
  }

  void OnOKSafe() final {
    if (elsewhere_) return awaitElsewhere();
    settleGuarded();
  }

  void settleGuarded() {
    Napi::HandleScope scope(Env());
    try {
      settle();
    } catch (const Napi::Error& error) {
      rejectCompletionFailure(CompletionFailure::Napi, &error, error.Message());
    } catch (const std::exception& error) {
      rejectCompletionFailure(CompletionFailure::Native, nullptr, error.what());
    } catch (...) {
      rejectCompletionFailure(CompletionFailure::Unknown, nullptr, "Unknown error in OnOK");
    }
  }

  void OnErrorSafe(const Napi::Error& error) final { deferred_.Reject(error.Value()); }

  // On the JavaScript thread, while the work runs elsewhere: the way its completion comes back, and
  // the end of its waits with the environment. Where the way cannot be made, the promise is rejected
  // and the worker stays, its thread's to use.
  void awaitElsewhere() {
    napi_value name = nullptr;
    napi_threadsafe_function done = nullptr;
    if (napi_create_string_utf8(Env(), "trackdecode long wait", NAPI_AUTO_LENGTH, &name) != napi_ok ||
        napi_create_threadsafe_function(Env(), nullptr, nullptr, name, 0, 1, nullptr, nullptr, this,
                                        &TrackWorker::doneElsewhere, &done) != napi_ok) {
      return reject(unknownErrorText_);
    }
    if (napi_add_env_cleanup_hook(Env(), &TrackWorker::environmentEnds, this) != napi_ok) {
      napi_release_threadsafe_function(done, napi_tsfn_abort);
      return reject(unknownErrorText_);
    }
    elsewhere_->awaitCompletion(done);
  }

  static void environmentEnds(void* worker) { static_cast<TrackWorker*>(worker)->elsewhere_->environmentEnds(); }

  // On the JavaScript thread, once the work made elsewhere is done: settles the promise as the
  // completion of an async work does, and deletes the worker. Where the environment is gone, nothing
  // can receive the result, and the worker stays: its async work can no longer be deleted.
  static void doneElsewhere(napi_env env, napi_value, void* context, void*) {
    auto* worker = static_cast<TrackWorker*>(context);
    if (!addon::environmentUsable(env)) return;
    napi_remove_env_cleanup_hook(env, &TrackWorker::environmentEnds, worker);
    try {
      Napi::HandleScope scope(worker->Env());
      if (worker->failure_.empty()) {
        worker->settleGuarded();
      } else {
        worker->deferred_.Reject(Napi::Error::New(worker->Env(), worker->failure_).Value());
      }
    } catch (...) {
      // As a completion's failure: the promise stays as it is.
    }
    worker->Destroy();
  }

  Napi::Promise::Deferred deferred_;
  std::string unknownErrorText_;
  // The failure that fail() kept, for a work made elsewhere.
  std::string failure_;
  // Where the work met a long wait on the pool's thread: the reader's place, which the work made
  // elsewhere takes up.
  std::shared_ptr<LongWaitAhead::Place> waitingPlace_;
  // The work is made on a thread of its own.
  bool runsElsewhere_ = false;
  std::shared_ptr<WorkElsewhere> elsewhere_;
};
