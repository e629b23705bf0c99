#pragma once
// An asynchronous worker whose completion never lets a native exception escape into the JavaScript
// engine. Subclasses settle their promise in OnOKSafe and OnErrorSafe; what the guard catches goes to
// the report policy (the effects library logs it, the default policy stays silent).
#include <exception>
#include <string>

#include <napi.h>

#include "addon-common/environment.h"

namespace addon {

struct SilentCompletionReport {
  static bool shutdownBegun() noexcept { return false; }
  static void napiError(const char* /*where*/, const std::string& /*message*/) noexcept {}
  static void nativeException(const char* /*where*/, const std::string& /*message*/) noexcept {}
  static void unknownException(const char* /*where*/) noexcept {}
};

}  // namespace addon

template <class Report = addon::SilentCompletionReport>
class BasicSafeAsyncWorker : public Napi::AsyncWorker {
 protected:
  explicit BasicSafeAsyncWorker(Napi::Env env) : Napi::AsyncWorker(env) {}

  virtual void OnOKSafe() = 0;
  virtual void OnErrorSafe(const Napi::Error& error) = 0;

  void OnOK() final {
    guard("SafeAsyncWorker::OnOK", [this] { OnOKSafe(); });
  }

  void OnError(const Napi::Error& error) final {
    guard("SafeAsyncWorker::OnError", [this, &error] { OnErrorSafe(error); });
  }

 private:
  template <class Completion>
  void guard(const char* where, Completion&& completion) noexcept {
    // During shutdown or teardown the promise stays unsettled: nothing can receive it.
    if (Report::shutdownBegun() || !addon::environmentUsable(Env())) return;
    try {
      completion();
    } catch (const Napi::Error& error) {
      Report::napiError(where, error.Message());
    } catch (const std::exception& error) {
      Report::nativeException(where, error.what());
    } catch (...) {
      Report::unknownException(where);
    }
  }
};

using SafeAsyncWorker = BasicSafeAsyncWorker<>;
