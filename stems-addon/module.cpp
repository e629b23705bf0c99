// stemworks: stem separation inside the application's process.
#include <atomic>
#include <chrono>
#include <thread>

#include <napi.h>

#include "addon-common/addon_registration.h"
#include "stems-addon/addon_environment.h"
#include "stems-addon/audio_separator.h"
#include "stems-addon/log_bridge.h"
#include "stems/core/logger.h"
#include "stems/separation/model_cache.h"
#include "stems/separation/separation_service.h"

namespace {

using tessaro::core::LogLevel;

// Environments (main thread and worker threads) that have the add-on loaded.
std::atomic<int> gEnvironments{0};

void cleanupHook(void* data) {
  auto* state = static_cast<tessaro::AddonEnvironment*>(data);
  TSO_STEM_LOG(LogLevel::DEBUG, "Cleanup hook called - shutting down");
  state->shuttingDown.store(true);
  const napi_env env = state->env;
  tessaro::removeLogListenersOf(env);
  // The model cache and the running separations are the process's: only the last environment
  // waits for them and empties the cache.
  if (--gEnvironments > 0) return;
  for (int i = 0; i < 50 && tessaro::separation::activeSeparationCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (const int active = tessaro::separation::activeSeparationCount(); active > 0) {
    TSO_STEM_LOG(LogLevel::WARNING, "Module cleanup proceeding with", active, "active processes still running");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tessaro::separation::ModelCache::instance().clearAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Napi::Object initialize(Napi::Env env, Napi::Object exports) {
  // Kept for the life of the process: instances and workers of an environment that is being torn
  // down still read its flag after the environment's own data would be gone.
  auto* state = new tessaro::AddonEnvironment();
  state->env = env;
  napi_set_instance_data(env, state, nullptr, nullptr);
  ++gEnvironments;
  napi_add_env_cleanup_hook(env, cleanupHook, state);
  return tessaro::AudioSeparator::Init(env, exports);
}

}  // namespace

TSO_REGISTER_ADDON(initialize)
