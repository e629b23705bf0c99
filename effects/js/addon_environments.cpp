#include "effects/js/addon_environments.h"

#include <uv.h>

#include <mutex>
#include <set>

#include <juce_events/juce_events.h>

namespace tessaro::fxjs {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<napi_env> live;
  napi_env main = nullptr;
  napi_env messageThreadOwner = nullptr;
};

Registry& registry() {
  // Never destroyed: environments end during the process's own teardown.
  static Registry* const instance = new Registry();
  return *instance;
}

// Only the main thread's environment runs on the process's default event loop.
bool runsOnTheDefaultLoop(napi_env env) {
  uv_loop_t* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop == uv_default_loop();
}

}  // namespace

bool registerEnvironment(Napi::Env env) {
  const bool main = runsOnTheDefaultLoop(env);
  env.SetInstanceData(new EnvironmentData());
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.live.insert(env);
  if (main) r.main = env;
  // The application's thread is the message thread; a worker becomes it only while none is.
  if (main || r.messageThreadOwner == nullptr) {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    r.messageThreadOwner = env;
  }
  return main;
}

bool unregisterEnvironment(napi_env env) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.live.erase(env);
  if (r.messageThreadOwner == env) r.messageThreadOwner = nullptr;
  const bool wasMain = r.main == env;
  if (wasMain) r.main = nullptr;
  return wasMain || r.live.empty();
}

bool environmentIsLive(napi_env env) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.live.count(env) != 0;
}

EnvironmentData* environmentData(Napi::Env env) {
  return environmentIsLive(env) ? env.GetInstanceData<EnvironmentData>() : nullptr;
}

}  // namespace tessaro::fxjs
