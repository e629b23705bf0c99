#pragma once
// A promise's resolver that settles at most once. A worker hands it to its completion guard, which
// can then reject a promise that a failed completion left open without touching a settled one
// (settling a Node-API deferred twice uses freed memory).
#include <napi.h>

namespace tessaro::util_addons {

class SettleOnceDeferred {
 public:
  explicit SettleOnceDeferred(Napi::Promise::Deferred deferred) : deferred_(deferred) {}
  explicit SettleOnceDeferred(Napi::Env env) : deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise Promise() const { return deferred_.Promise(); }
  Napi::Env Env() const { return deferred_.Env(); }
  bool settled() const noexcept { return settled_; }

  // Each returns false, doing nothing, when the promise has settled already. A failing Node-API
  // call throws Napi::Error; the deferred counts as used either way.
  bool Resolve(napi_value value) { return settle(value, true); }
  bool Reject(napi_value value) { return settle(value, false); }

 private:
  bool settle(napi_value value, bool resolve) {
    if (settled_) return false;
    settled_ = true;
    if (resolve) {
      deferred_.Resolve(value);
    } else {
      deferred_.Reject(value);
    }
    return true;
  }

  Napi::Promise::Deferred deferred_;
  bool settled_ = false;
};

}  // namespace tessaro::util_addons
