#pragma once
// What the add-on keeps per JavaScript environment (the main thread and each worker thread that
// loads it): whether that environment is being torn down, and its class constructor.
#include <atomic>

#include <napi.h>

namespace tessaro {

struct AddonEnvironment {
  std::atomic<bool> shuttingDown{false};
  Napi::FunctionReference constructor;
  napi_env env = nullptr;
};

// The environment's state; null before registration finished.
inline AddonEnvironment* addonEnvironment(Napi::Env env) { return env.GetInstanceData<AddonEnvironment>(); }

// True once the environment's clean-up hook has begun (or when it has no state).
inline bool shuttingDown(Napi::Env env) {
  const AddonEnvironment* state = addonEnvironment(env);
  return state == nullptr || state->shuttingDown.load();
}

}  // namespace tessaro
