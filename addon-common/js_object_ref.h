#pragma once
// A JavaScript object held by native code that may let go of it on another thread. Node-API calls
// are made only on the thread that made the holder: a release anywhere else only marks the
// reference as released elsewhere and leaves it (the environment frees it at its end).
#include <napi.h>

#include <memory>
#include <thread>

namespace addon {

class JsObjectRef {
 public:
  // Holds value strongly (count 1); an empty value holds nothing.
  JsObjectRef(napi_env env, napi_value value) : env_(env), thread_(std::this_thread::get_id()) {
    if (value != nullptr && napi_create_reference(env, value, 1, &reference_) != napi_ok) reference_ = nullptr;
  }
  static std::shared_ptr<JsObjectRef> make(const Napi::Value& value) {
    return std::make_shared<JsObjectRef>(value.Env(), value.IsEmpty() ? nullptr : napi_value(value));
  }

  JsObjectRef(const JsObjectRef&) = delete;
  JsObjectRef& operator=(const JsObjectRef&) = delete;
  ~JsObjectRef() { release(); }

  // Deletes the reference on its own thread; elsewhere only marks it released.
  void release() noexcept {
    if (reference_ == nullptr) return;
    if (std::this_thread::get_id() != thread_) {
      releasedElsewhere_ = true;
      return;
    }
    napi_delete_reference(env_, reference_);
    reference_ = nullptr;
  }
  // On its own thread: deletes the reference and leaves the holder empty.
  void reset() noexcept { release(); }

  bool empty() const noexcept { return reference_ == nullptr; }
  bool releasedElsewhere() const noexcept { return releasedElsewhere_; }
  bool onOwnThread() const noexcept { return std::this_thread::get_id() == thread_; }
  napi_env env() const noexcept { return env_; }
  // The object, or an empty value when nothing is held. Own thread only.
  Napi::Value value() const {
    napi_value result = nullptr;
    if (reference_ != nullptr) napi_get_reference_value(env_, reference_, &result);
    return Napi::Value(env_, result);
  }

 private:
  napi_env env_;
  napi_ref reference_ = nullptr;
  bool releasedElsewhere_ = false;
  std::thread::id thread_;
};

}  // namespace addon
