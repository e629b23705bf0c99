#pragma once
// A JavaScript object held by native code that may let go of it on another thread. Node-API calls
// are made only on the thread that made the holder: a release anywhere else only marks the
// reference as released elsewhere and leaves it. The reference lives in an anchor that the
// environment's clean-up also knows, so that whichever ends last (the holder or the environment)
// frees it: a holder outliving its environment (an export kept until the process exits) makes no
// Node-API call on the environment that is gone.
#include <napi.h>

#include <memory>
#include <mutex>
#include <thread>

namespace addon {

class JsObjectRef {
 public:
  // Holds value strongly (count 1); an empty value holds nothing.
  JsObjectRef(napi_env env, napi_value value) : env_(env), thread_(std::this_thread::get_id()) {
    napi_ref reference = nullptr;
    if (value == nullptr || napi_create_reference(env, value, 1, &reference) != napi_ok) return;
    anchor_ = new Anchor{env, reference};
    if (napi_add_env_cleanup_hook(env, &JsObjectRef::environmentEnds, anchor_) != napi_ok) {
      napi_delete_reference(env, reference);
      delete anchor_;
      anchor_ = nullptr;
    }
  }
  static std::shared_ptr<JsObjectRef> make(const Napi::Value& value) {
    return std::make_shared<JsObjectRef>(value.Env(), value.IsEmpty() ? nullptr : napi_value(value));
  }

  JsObjectRef(const JsObjectRef&) = delete;
  JsObjectRef& operator=(const JsObjectRef&) = delete;
  ~JsObjectRef() {
    if (anchor_ == nullptr) return;
    if (std::this_thread::get_id() == thread_) {
      release();
      return;
    }
    // Elsewhere: the environment's clean-up frees what is left, unless it already ran.
    bool environmentGone = false;
    {
      std::lock_guard lock(anchor_->mutex);
      environmentGone = anchor_->reference == nullptr;
      anchor_->holderGone = true;
    }
    if (environmentGone) delete anchor_;
  }

  // Deletes the reference on its own thread; elsewhere only marks it released.
  void release() noexcept {
    if (anchor_ == nullptr) return;
    if (std::this_thread::get_id() != thread_) {
      releasedElsewhere_ = true;
      return;
    }
    // On its own thread the clean-up cannot run meanwhile: it runs on this thread too.
    if (anchor_->reference != nullptr) {
      napi_delete_reference(env_, anchor_->reference);
      napi_remove_env_cleanup_hook(env_, &JsObjectRef::environmentEnds, anchor_);
    }
    delete anchor_;
    anchor_ = nullptr;
  }
  // On its own thread: deletes the reference and leaves the holder empty.
  void reset() noexcept { release(); }

  bool empty() const noexcept { return anchor_ == nullptr || anchor_->reference == nullptr; }
  bool releasedElsewhere() const noexcept { return releasedElsewhere_; }
  bool onOwnThread() const noexcept { return std::this_thread::get_id() == thread_; }
  napi_env env() const noexcept { return env_; }
  // The object, or an empty value when nothing is held. Own thread only.
  Napi::Value value() const {
    napi_value result = nullptr;
    if (!empty()) napi_get_reference_value(env_, anchor_->reference, &result);
    return Napi::Value(env_, result);
  }

 private:
  struct Anchor {
    napi_env env;
    napi_ref reference;
    std::mutex mutex;  // between the environment's clean-up and a holder ending on another thread
    bool holderGone = false;
  };

  // The environment's clean-up, on its thread: the reference goes with the environment.
  static void environmentEnds(void* data) {
    auto* anchor = static_cast<Anchor*>(data);
    bool holderGone = false;
    {
      std::lock_guard lock(anchor->mutex);
      napi_delete_reference(anchor->env, anchor->reference);
      anchor->reference = nullptr;
      holderGone = anchor->holderGone;
    }
    if (holderGone) delete anchor;
  }

  napi_env env_;
  Anchor* anchor_ = nullptr;
  bool releasedElsewhere_ = false;
  std::thread::id thread_;
};

}  // namespace addon
