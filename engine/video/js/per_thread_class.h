#pragma once
// A JavaScript class defined the first time a thread's environment needs it and kept for that
// environment: every JavaScript thread of the process gets its own constructor. The reference is
// dropped when the environment shuts down, so a later environment on the same thread defines the
// class again.
#include <functional>

#include <napi.h>

namespace tessaro::audio_engine::video {

class PerThreadClass {
 public:
  explicit PerThreadClass(std::function<Napi::Function(Napi::Env)> define) : define_(std::move(define)) {}

  Napi::Function constructor(Napi::Env env) {
    if (env_ != napi_env(env) || constructor_.IsEmpty()) {
      constructor_ = Napi::Persistent(define_(env));
      env_ = env;
      env.AddCleanupHook([this] {
        constructor_.Reset();
        env_ = nullptr;
      });
    }
    return constructor_.Value();
  }

 private:
  std::function<Napi::Function(Napi::Env)> define_;
  napi_env env_ = nullptr;
  Napi::FunctionReference constructor_;
};

}  // namespace tessaro::audio_engine::video
