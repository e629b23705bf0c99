#pragma once
// The base of every asynchronous worker of the add-on: it owns the promise, runs the work inside one
// try block (a failure becomes the rejection text) and settles the promise on the JavaScript thread.
// A failure while the result is built rejects the promise too, so no completion leaves it pending.
#include <exception>
#include <string>
#include <utility>

#include <napi.h>

#include "addon-common/safe_async_worker.h"
#include "decode-addon/files/read_attempt.h"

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
  virtual void fail(const std::string& message) { SetError(message); }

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
    try {
      // Work that reads a file a writer changes meanwhile is made again (read_attempt.h).
      ReadAttempt::run([this] { work(); });
    } catch (const std::exception& error) {
      fail(error.what());
    } catch (...) {
      fail(unknownErrorText_);
    }
  }

  void OnOKSafe() final {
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

  Napi::Promise::Deferred deferred_;
  std::string unknownErrorText_;
};
